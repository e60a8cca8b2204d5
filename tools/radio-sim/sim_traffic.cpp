// Radio traffic of the running sim: what radio_traffic.h builds, sent on its timers.
#include "tools/radio-sim/sim.h"
#include "tools/radio-sim/text.h"

// Sends the slice and chatter traffic of one connection and arms its packet faults. The
// subscription command sends each slice's full status and starts the change timer; the tick sends
// what has fallen due, and the next-time query reports when it is needed again. All share the
// timers and sequence numbers in sim->conn.
void sim_trafficCommand(Sim *sim, const std::string &text, uint64_t nowNs) {
    Connection &conn = sim->conn;
    if (text != "sub slice all" || sim->options.slices.empty()) {
        return;
    }
    for (const SimSlice &slice : sim->options.slices) {
        const std::string line = radioTraffic_fullStatus(slice);
        sim_send(sim, line);
        size_t words = 1;
        for (size_t i = line.find('|'); i < line.size(); ++i) {
            words += line[i] == ' ';
        }
        sim_event(sim, "slice-status",
                  textf("slice %u words=%zu bytes=%zu", slice.number, words, line.size() - 1));
    }
    conn.subscribed = true;
    conn.nextChangeNs = nowNs + TRAFFIC_CHANGE_PERIOD_NS / 5;
}

void sim_trafficTick(Sim *sim, uint64_t nowNs) {
    Connection &conn = sim->conn;
    if (conn.subscribed && nowNs >= conn.nextChangeNs) {
        for (const SimSlice &slice : sim->options.slices) {
            sim_send(sim, radioTraffic_changeLine(slice, conn.changeSequence));
        }
        conn.changeSequence += 1;
        // Steps from the planned time, not from nowNs, so a late tick does not shift the rhythm;
        // one batch goes out per call.
        conn.nextChangeNs += TRAFFIC_CHANGE_PERIOD_NS;
    }
    if (conn.ready && sim->options.chatterPerSecond > 0) {
        // Each step's time is computed from readyNs, so no error builds up, and a late tick makes
        // up all missed steps.
        while (conn.readyNs + conn.chatterStep * TRAFFIC_CHATTER_STEP_NS <= nowNs) {
            const unsigned lines =
                radioTraffic_chatterInStep(sim->options.chatterPerSecond, conn.chatterStep);
            std::string burst;
            for (unsigned i = 0; i < lines; ++i) {
                burst += radioTraffic_chatterLine(conn.chatterSequence++);
            }
            sim_send(sim, burst);
            conn.chatterStep += 1;
        }
    }
}

// Its conditions must match those of sim_trafficTick: a time reported here but not served there
// would stay in the past. UINT64_MAX means no timer is running.
uint64_t sim_trafficNextNs(const Sim *sim) {
    const Connection &conn = sim->conn;
    uint64_t next = UINT64_MAX;
    if (conn.subscribed) {
        next = conn.nextChangeNs;
    }
    if (conn.ready && sim->options.chatterPerSecond > 0) {
        const uint64_t chatter = conn.readyNs + conn.chatterStep * TRAFFIC_CHATTER_STEP_NS;
        next = chatter < next ? chatter : next;
    }
    return next;
}

void sim_trafficPacket(Sim *sim, uint64_t index, uint64_t dueNs) {
    for (const SimImpairment &impairment : sim->options.impairments) {
        // With every = 50, packets 50, 100 and so on arm the fault, but not packet 0.
        if (index > 0 && index % impairment.every == 0) {
            udpFaults_arm(&sim->conn.udpFaults, impairment.fault, impairment.amount, dueNs);
        }
    }
}
