// Typed commands of radio-sim: standard input read by lines, each line's step (keyboard.h), its
// reply on standard output, its actions queued at their delays and run like scenario actions.
#include "tools/radio-sim/sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// A longer typed line is ignored as a whole, up to its line end: a cut part could run as a
// command of its own, or with a cut argument.
constexpr size_t MAX_LINE_BYTES = 4096;

void reply(const std::string &text) {
    if (text.empty()) {
        return;
    }
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        printf("radio-sim: %s\n", text.substr(from, end - from).c_str());
        from = end + 1;
    }
    fflush(stdout);
}

std::string overlong() {
    return "a typed line over " + std::to_string(MAX_LINE_BYTES) + " bytes is ignored";
}

void queue(Sim *sim, const ScenarioAction &action, uint64_t nowNs) {
    TypedAction typed{nowNs + action.atMs * SIM_NS_PER_MS, action};
    std::vector<TypedAction> &list = sim->conn.typed;
    auto at =
        std::upper_bound(list.begin(), list.end(), typed.dueNs,
                         [](uint64_t due, const TypedAction &other) { return due < other.dueNs; });
    list.insert(at, typed);
}

void takeLine(Sim *sim, const std::string &line) {
    const uint64_t nowNs = sim_nowNs();
    const bool ready = sim->connected && sim->conn.ready;
    KeyOutcome out = keyboard_step(&sim->conn.keys, line, ready, nowNs / SIM_NS_PER_MS);
    // A file to play is read now, so a wrong name is told at once and nothing is queued.
    for (const ScenarioAction &action : out.actions) {
        std::string error;
        if (action.kind == ActionKind::PlayRx && sim->playFiles.count(action.text) == 0 &&
            !audioFile_load(action.text, sim->options.rxGain, false, &sim->playFiles[action.text],
                            &error)) {
            sim->playFiles.erase(action.text);
            reply("not played: " + error);
            return;
        }
    }
    sim_event(sim, out.refused ? "typed-refused" : "typed", line);
    reply(out.reply);
    for (const ScenarioAction &action : out.actions) {
        if (action.kind == ActionKind::Quit) {
            sim_event(sim, "exit", "typed quit");
            sim->stop = true;
            return;
        }
        queue(sim, action, nowNs);
    }
}

} // namespace

void sim_keyboardRead(Sim *sim) {
    char chunk[1024];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (got <= 0) {
        sim->keysOpen = false; // the end of the input: no more typed commands, the sim goes on
        if (!sim->keyBuffer.empty() && !sim->keyOverlong) {
            takeLine(sim, sim->keyBuffer);
        }
        sim->keyBuffer.clear();
        return;
    }
    sim->keyBuffer.append(chunk, static_cast<size_t>(got));
    size_t end;
    while (!sim->stop && (end = sim->keyBuffer.find('\n')) != std::string::npos) {
        std::string line = sim->keyBuffer.substr(0, end);
        sim->keyBuffer.erase(0, end + 1);
        if (sim->keyOverlong) {
            sim->keyOverlong = false; // the end of the line already ignored
        } else if (line.size() > MAX_LINE_BYTES) {
            reply(overlong());
        } else {
            takeLine(sim, line);
        }
    }
    if (sim->keyBuffer.size() > MAX_LINE_BYTES) {
        if (!sim->keyOverlong) {
            reply(overlong());
        }
        sim->keyOverlong = true;
        sim->keyBuffer.clear();
    }
}

void sim_runTyped(Sim *sim, uint64_t nowNs) {
    std::vector<TypedAction> &list = sim->conn.typed;
    while (sim->connected && !sim->stop && !list.empty() && list.front().dueNs <= nowNs) {
        TypedAction typed = list.front();
        list.erase(list.begin());
        // Packets due before the action go out first, as for scenario actions.
        sim_sendDuePackets(sim, typed.dueNs - 1);
        sim_runAction(sim, typed.action, typed.dueNs);
    }
}

uint64_t sim_nextTypedNs(const Sim *sim) {
    const std::vector<TypedAction> &list = sim->conn.typed;
    return list.empty() ? UINT64_MAX : list.front().dueNs;
}
