// Listener recovery: pauses after socket failures, forgetting them on success, giving up on a
// socket that stays broken or that the system refuses outright.
#include "waveform/stream/stream_listener_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Nanoseconds in a millisecond: the table is written in milliseconds and scaled by this for the
// step call.
const uint64_t kMs = 1000000ull;

// One call and its expected answer: outcome, kind and atMs go in, pauseMs and giveUp must come
// out. atMs counts from the start of the case, not from the previous step, so it must not decrease
// within a case.
struct Step {
    ListenerStepOutcome outcome;
    NetFailure kind;
    uint64_t atMs;
    uint32_t pauseMs;
    bool giveUp;
};

// The steps share one recovery state, so each expected pause depends on the rows before it;
// inserting or removing a failure shifts those that follow.
struct Case {
    const char *why;
    std::vector<Step> steps;
};

const ListenerStepOutcome OK = LISTENER_STEP_OK;
const ListenerStepOutcome WAIT = LISTENER_STEP_WAIT_FAILED;
const ListenerStepOutcome RECV = LISTENER_STEP_RECV_FAILED;
const NetFailure OTHER = NET_FAILURE_OTHER;

// Giving up on ordinary failures takes both a long enough run and a long enough span: the tenth
// failure at 4999 ms still pauses 1000, the next at 5000 ms gives up, while three failures over 9
// s do not. Rows that give up expect a pause of 0.
TEST(ListenerRecovery, Steps) {
    // clang-format off
    const Case cases[] = {
        {"datagrams and time-outs go on at once",
         {{OK, OTHER, 0, 0, false}, {OK, OTHER, 1, 0, false}}},
        {"the pause doubles from 10 ms up to 1 s",
         {{RECV, OTHER, 0, 10, false}, {RECV, OTHER, 10, 20, false}, {RECV, OTHER, 30, 40, false},
          {RECV, OTHER, 70, 80, false}, {RECV, OTHER, 150, 160, false},
          {RECV, OTHER, 310, 320, false}, {RECV, OTHER, 630, 640, false},
          {RECV, OTHER, 1270, 1000, false}, {RECV, OTHER, 2270, 1000, false}}},
        {"a success in between starts the pauses over",
         {{RECV, OTHER, 0, 10, false}, {RECV, OTHER, 10, 20, false}, {OK, OTHER, 30, 0, false},
          {RECV, OTHER, 40, 10, false}}},
        {"select failures count like receive failures",
         {{WAIT, OTHER, 0, 10, false}, {RECV, OTHER, 10, 20, false}, {WAIT, OTHER, 30, 40, false}}},
        {"10 failures in a row within 5 s do not give up yet",
         {{RECV, OTHER, 0, 10, false}, {RECV, OTHER, 500, 20, false}, {RECV, OTHER, 1000, 40, false},
          {RECV, OTHER, 1500, 80, false}, {RECV, OTHER, 2000, 160, false},
          {RECV, OTHER, 2500, 320, false}, {RECV, OTHER, 3000, 640, false},
          {RECV, OTHER, 3500, 1000, false}, {RECV, OTHER, 4000, 1000, false},
          {RECV, OTHER, 4999, 1000, false}, {RECV, OTHER, 5000, 0, true}}},
        {"failures spanning 5 s but fewer than 10 do not give up",
         {{RECV, OTHER, 0, 10, false}, {RECV, OTHER, 6000, 20, false}, {RECV, OTHER, 9000, 40, false}}},
        {"an interrupted call is retried at once and not counted",
         {{RECV, NET_FAILURE_INTERRUPTED, 0, 0, false}, {WAIT, NET_FAILURE_INTERRUPTED, 1, 0, false},
          {RECV, OTHER, 2, 10, false}}},
        {"the system refusing the socket itself gives up at once",
         {{RECV, NET_FAILURE_INVALID_ARGUMENT, 0, 0, true}}},
        {"an invalid socket for select gives up at once",
         {{WAIT, NET_FAILURE_INVALID_ARGUMENT, 0, 0, true}}},
        {"connection reset (an ICMP error for an earlier send) is transient",
         {{RECV, NET_FAILURE_CONNECTION_RESET, 0, 10, false}, {OK, OTHER, 10, 0, false}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Zeroed state is the valid starting point; a new one per case keeps failures from leaking
        // into the next.
        ListenerRecovery state = {};
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            // Left uninitialised, so the step has to set both fields on every call, success
            // included.
            ListenerRecoveryAction action;
            // The 1 s base keeps a step at atMs 0 from being passed as time zero; atMs 4999
            // becomes 5999000000 ns.
            listenerRecovery_step(&state, s.outcome, s.kind, 1000 * kMs + s.atMs * kMs, &action);
            EXPECT_EQ(action.pauseMs, s.pauseMs) << c.why << " (step " << i << ")";
            EXPECT_EQ(action.giveUp, s.giveUp) << c.why << " (step " << i << ")";
        }
    }
}

} // namespace
