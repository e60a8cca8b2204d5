// Lines a person types on radio-sim's standard input ("key", "unkey", "play FILE [negate]",
// "help", "quit"), turned into the actions a radio sends when its operator pushes to talk, and one
// reply line. Pure: no clock, no socket, no output; the loop reads the lines, runs the actions
// at their delays and prints the reply (sim_keyboard.cpp).
#pragma once

#include "tools/radio-sim/scenario.h"

#include <string>
#include <vector>

// One connection's push-to-talk state.
struct KeyState {
    bool sliceTaken =
        false;          // the D-STAR slice was handed to the service and made the transmit slice
    bool keyed = false; // PTT_REQUESTED sent, no unkey since
    uint64_t unkeyingUntilMs = 0; // READY goes out at this time after an unkey; keying waits
};

// Delay from UNKEY_REQUESTED to READY: the service drains its last voice frames in between.
constexpr uint64_t KEYBOARD_READY_AFTER_MS = 1000;
// The slice the typed commands take for D-STAR.
constexpr unsigned KEYBOARD_SLICE = 0;

struct KeyOutcome {
    std::vector<ScenarioAction> actions; // atMs: delay from now
    std::string reply;                   // one line, without the line end; empty for a blank line
    bool refused = false;                // nothing done: the reply says why
};

// One typed line at nowMs (any monotonic milliseconds). ready: a service has registered.
KeyOutcome keyboard_step(KeyState *state, const std::string &line, bool ready, uint64_t nowMs);

// The help text of the typed commands, one line each.
extern const char KEYBOARD_HELP[];
