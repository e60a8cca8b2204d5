// The command side of radio-sim: the greeting, every line from the service (checked, recorded,
// answered with the configured faults) and the ways the sim ends a connection itself.
#include "tools/radio-sim/command_answer.h"
#include "tools/radio-sim/net.h"
#include "tools/radio-sim/sim.h"
#include "tools/radio-sim/text.h"

#include <sys/socket.h>

namespace {

// A "waveform response" to one of the scenario's own commands.
void takeResponse(Sim *sim, uint32_t number, const std::string &code) {
    Connection &conn = sim->conn;
    sim_event(sim, "response", textf("k=%u code=%s", number, code.c_str()));
    // Erasing nothing means the number wasn't open. With nextOwnCommand at 4, a second response 3
    // is reported as already answered and a response 7 as never sent.
    if (conn.ownUnanswered.erase(number) == 0) {
        sim_violation(sim, "response",
                      number < conn.nextOwnCommand
                          ? textf("waveform response %u|%s: command %u was already answered",
                                  number, code.c_str(), number)
                          : textf("waveform response %u|%s: no command %u was sent", number,
                                  code.c_str(), number));
    }
}

// Carries out the plan in order of weight: a reset or close replaces the answer, then a withheld
// answer ends it, then the line goes out now or late.
void answer(Sim *sim, const CommandLine &command) {
    AnswerPlan plan = commandAnswer_plan(sim->options, command);
    if (!plan.fault.empty()) {
        sim_event(sim, "answer-fault", textf("k=%u %s", command.number, plan.fault.c_str()));
    }
    if (plan.drop == AnswerDrop::Reset) {
        sim_reset(sim, textf("reset at command %u", command.number).c_str());
        return;
    }
    if (plan.drop == AnswerDrop::Close) {
        sim_closeOrderly(sim, textf("close at command %u", command.number).c_str());
        return;
    }
    if (!plan.send) {
        return;
    }
    // Both copies form one string, so a late duplicate arrives as a pair at one due time.
    std::string bytes = plan.duplicate ? plan.line + plan.line : plan.line;
    if (plan.late) {
        sim->conn.late.push_back(
            {sim_nowNs() + static_cast<uint64_t>(sim->options.lateAnswerMs) * SIM_NS_PER_MS,
             bytes});
        return;
    }
    sim_send(sim, bytes);
}

} // namespace

// Only queues the bytes; writing to the socket happens in commandLink_write. Without a connection
// they are dropped silently.
void sim_send(Sim *sim, const std::string &bytes) {
    if (sim->connected) {
        commandLink_queue(&sim->conn.link, bytes);
    }
}

// The version line goes first, then the handle as eight hex digits, so 0x12 is sent as
// "H00000012". Configured raw texts follow without an added line end.
void sim_greet(Sim *sim) {
    sim_send(sim, sim->options.versionLine + "\n");
    sim_send(sim, textf("H%08X\n", sim->options.handle));
    for (const std::string &raw : sim->options.greetingRaw) {
        sim_send(sim, raw);
        sim_event(sim, "raw", raw);
    }
    if (sim->options.floodNoEol > 0) {
        sim_send(sim, std::string(sim->options.floodNoEol, 'x'));
        sim_event(sim, "raw",
                  textf("flood of %u bytes without a line end", sim->options.floodNoEol));
    }
}

// Each line is recorded before it is judged further, so the command file also shows the lines that
// led to a violation.
void sim_takeLine(Sim *sim, const std::string &line, bool overlong) {
    double ms = sim_ms(sim, sim_nowNs());
    CommandLine command;
    std::string why;
    if (overlong) {
        why = textf("%zu bytes without a line feed", line.size());
    }
    // An overlong line skips the parser, which keeps its own reason in why. A bad line gets no
    // answer, since it has no number to answer to.
    if (overlong || !commandCheck_parse(line, &command, &why)) {
        recorder_command(&sim->recorder, ms, "0", line); // numbers start at 1
        sim_violation(sim, "command", "bad line (" + why + "): " + line.substr(0, 200));
        return;
    }
    recorder_command(&sim->recorder, ms, textf("%u", command.number), command.text);
    // A wrong number is reported but the command is still handled and answered.
    if (!commandCheck_number(&sim->conn.numbering, command.number, &why)) {
        sim_violation(sim, "command", why + ": " + command.text.substr(0, 200));
    }
    uint32_t own = 0;
    std::string code;
    if (commandAnswer_response(command.text, &own, &code)) {
        takeResponse(sim, own, code);
    }
    uint16_t port = 0;
    // Readiness comes before the answer, so the ready event precedes any fault, close or reset
    // planned for this command.
    if (commandAnswer_udpPort(command.text, &port)) {
        sim_makeReady(sim, port, sim_nowNs());
    }
    answer(sim, command);
    sim_trafficCommand(sim, command.text, sim_nowNs());
}

void sim_closeOrderly(Sim *sim, const char *why) {
    // Once the write side is shut a second call does nothing, so the deadline isn't pushed back.
    if (!sim->connected || sim->conn.link.writeShut) {
        return;
    }
    Connection &conn = sim->conn;
    commandLink_write(&conn.link, sim_nowNs()); // what is queued goes first, as far as it can
    // What the last write couldn't pass on is discarded, as nothing may be sent after the
    // shutdown.
    conn.link.output.clear();
    // Closes only our direction: the service sees the end of the stream but can still send.
    // connected stays true until the connection is ended elsewhere.
    shutdown(conn.link.fd, SHUT_WR);
    conn.link.writeShut = true;
    conn.late.clear();
    // Bounds the wait for the service to close its side to 10 s from now.
    conn.closeDeadlineNs = sim_nowNs() + SIM_CLOSE_WAIT_NS;
    sim_event(sim, "close", why);
}

void sim_reset(Sim *sim, const char *why) {
    if (!sim->connected) {
        return;
    }
    net_resetClose(sim->conn.link.fd);
    // Cleared before sim_disconnect, which closes the connection's socket, so the descriptor
    // already handed to net_resetClose isn't used again.
    sim->conn.link.fd = -1;
    sim_event(sim, "reset", why);
    sim_disconnect(sim, why);
}

void sim_sendLateAnswers(Sim *sim, uint64_t nowNs) {
    std::vector<LateAnswer> &late = sim->conn.late;
    // The index moves only when nothing is erased, because erasing shifts the next answer into the
    // same place. Answers due together keep the order they were planned in.
    for (size_t i = 0; i < late.size();) {
        if (late[i].dueNs <= nowNs) {
            sim_send(sim, late[i].line);
            sim_event(sim, "late-answer", late[i].line.substr(0, late[i].line.size() - 1));
            late.erase(late.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}
