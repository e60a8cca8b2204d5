// The scenario of radio-sim: actions at their times after ready, and the --rx-audio start.
#include "tools/radio-sim/sim.h"
#include "tools/radio-sim/text.h"

#include <cstdint>

namespace {

// "interlock ... state=READY ...": the radio's transmission is over.
bool endsTransmission(const std::string &status) {
    // The status has to start with "interlock"; this also puts any later match at index 9 or
    // beyond, so reading status[at - 1] stays in range.
    if (status.rfind("interlock", 0) != 0) {
        return false;
    }
    size_t at = status.find("state=READY");
    if (at == std::string::npos || (status[at - 1] != ' ' && status[at - 1] != '\t')) {
        return false;
    }
    // 11 is the length of "state=READY". The word must end there, so "state=READY_X" doesn't
    // count.
    size_t end = at + 11;
    return end == status.size() || status[end] == ' ' || status[end] == '\t';
}

uint64_t dueNs(const Sim *sim, const ScenarioAction &action) {
    return sim->conn.readyNs + action.atMs * SIM_NS_PER_MS;
}

uint64_t rxAudioDueNs(const Sim *sim) {
    return sim->conn.readyNs + static_cast<uint64_t>(sim->options.rxDelayMs) * SIM_NS_PER_MS;
}

// Samples are copied into the clip, so negating leaves the loaded file untouched and it can be
// played again with either sign.
void queueFile(Sim *sim, const std::string &name, const std::vector<float> &samples, bool negate) {
    AudioClip clip;
    clip.name = name;
    clip.samples = samples;
    if (negate) {
        for (float &sample : clip.samples) {
            sample = -sample;
        }
    }
    audioPlayer_queue(&sim->rxPlayer, std::move(clip));
}

// atNs is the time the action was due, not the time the loop got to it; only the udp fault uses
// it.
void run(Sim *sim, const ScenarioAction &action, uint64_t atNs) {
    Connection &conn = sim->conn;
    switch (action.kind) {
    case ActionKind::Status:
        sim_send(sim, textf("S%08X|%s\n", sim->options.handle, action.text.c_str()));
        sim_event(sim, "status", action.text);
        // The automatic echo waits for the status that ends a transmission. With nothing kept it
        // is skipped here, which spares the log a "nothing kept" event.
        if (sim->options.echo && endsTransmission(action.text) && !conn.echoKept.empty()) {
            sim_queueEcho(sim);
        }
        break;
    case ActionKind::Command: {
        // Own commands are numbered from 1 per connection. The number stays in ownUnanswered until
        // takeResponse erases it, which is how a second or unknown response is noticed.
        uint32_t number = conn.nextOwnCommand++;
        conn.ownUnanswered.insert(number);
        sim_send(sim, textf("C%u|%s\n", number, action.text.c_str()));
        sim_event(sim, "command", textf("k=%u %s", number, action.text.c_str()));
        break;
    }
    case ActionKind::Raw:
        sim_send(sim, action.text);
        sim_event(sim, "raw", action.text);
        break;
    case ActionKind::MicOn:
        conn.micOn = true;
        // Clearing first makes each "mic on" start the microphone file from its beginning, even
        // after an earlier one was cut short.
        audioPlayer_clear(&sim->micPlayer);
        if (!sim->micAudio.empty()) {
            audioPlayer_queue(&sim->micPlayer, AudioClip{sim->options.micAudio, sim->micAudio});
        }
        sim_event(sim, "mic", "on");
        break;
    case ActionKind::MicOff:
        // Stops the packets only; what is left in the player stays there until the next "mic on"
        // clears it.
        conn.micOn = false;
        sim_event(sim, "mic", "off");
        break;
    case ActionKind::PlayRx:
        queueFile(sim, action.text, sim->playFiles[action.text], action.negate);
        sim_event(sim, "play-rx", action.source);
        break;
    case ActionKind::Echo:
        sim_queueEcho(sim);
        break;
    case ActionKind::Udp:
        udpFaults_arm(&conn.udpFaults, action.udp, action.amount, atNs);
        sim_event(sim, "fault", action.source);
        break;
    case ActionKind::Close:
        sim_closeOrderly(sim, "scenario close");
        break;
    case ActionKind::Reset:
        sim_reset(sim, "scenario reset");
        break;
    case ActionKind::StopReading:
        conn.link.reading = false;
        sim_event(sim, "stop-reading", "");
        break;
    case ActionKind::Quit:
        sim_event(sim, "exit", "scenario quit");
        // Checked by the loop in sim_runActions, so later actions don't run even if they are due.
        sim->stop = true;
        break;
    }
}

} // namespace

// Entry for callers with an action of their own; it neither moves conn.nextAction nor sends the
// packets due before atNs.
void sim_runAction(Sim *sim, const ScenarioAction &action, uint64_t atNs) {
    run(sim, action, atNs);
}

void sim_runActions(Sim *sim, uint64_t nowNs) {
    Connection &conn = sim->conn;
    if (!conn.ready) {
        return;
    }
    if (!conn.rxAudioQueued && nowNs >= rxAudioDueNs(sim)) {
        // The 1 ns less sends the packets due strictly before the start; the one due exactly then
        // can already carry the queued audio.
        sim_sendDuePackets(sim, rxAudioDueNs(sim) - 1);
        // Set even when no file was given, otherwise sim_nextActionNs would go on reporting this
        // start as pending.
        conn.rxAudioQueued = true;
        if (!sim->options.rxAudio.empty()) {
            queueFile(sim, sim->options.rxAudio, sim->rxAudio, false);
            sim_event(sim, "rx-audio", sim->options.rxAudio);
        }
    }
    // Connection and stop are tested again on each pass because the action just run may have ended
    // either.
    while (sim->connected && !sim->stop && conn.nextAction < sim->actions.size()) {
        const ScenarioAction &action = sim->actions[conn.nextAction];
        uint64_t atNs = dueNs(sim, action);
        if (atNs > nowNs) {
            return;
        }
        // Packets due before the action go out first, so an action always takes effect on the
        // packets due from its own time on, however late the loop runs.
        sim_sendDuePackets(sim, atNs - 1);
        // Moved on before the action runs, so nothing called from it finds the same action still
        // pending.
        conn.nextAction += 1;
        run(sim, action, atNs);
    }
}

// Takes the smaller of the audio start and the next action. Looking at one action is enough
// because the list is sorted by time.
uint64_t sim_nextActionNs(const Sim *sim) {
    const Connection &conn = sim->conn;
    uint64_t next = UINT64_MAX;
    if (!conn.ready) {
        return next;
    }
    if (!conn.rxAudioQueued) {
        next = rxAudioDueNs(sim);
    }
    if (conn.nextAction < sim->actions.size()) {
        uint64_t atNs = dueNs(sim, sim->actions[conn.nextAction]);
        next = atNs < next ? atNs : next;
    }
    return next;
}
