// Stream listener recovery: what the listener thread does after each wait-and-receive step, so
// that transient socket failures are retried with a growing pause and a socket that stays broken
// ends the service instead of leaving it deaf (or spinning).
// Pure: state + one step's outcome + the monotonic time -> the new state and the action. The
// listener thread owns its one record.
#pragma once

#include <cstdint>

#include "waveform/common/net_errors.h"

#define LISTENER_RETRY_FIRST_MS 10u       // pause after the first failure in a row
#define LISTENER_RETRY_MAX_MS 1000u       // the pause doubles up to this
#define LISTENER_GIVE_UP_FAILURES 10u     // failures in a row, and
#define LISTENER_GIVE_UP_NS 5000000000ull // time since the first of them, before giving up

enum ListenerStepOutcome {
    LISTENER_STEP_OK = 0,          // a datagram (of any length) or a wait that timed out
    LISTENER_STEP_WAIT_FAILED = 1, // waiting for readability failed
    LISTENER_STEP_RECV_FAILED = 2, // receiving failed
};

struct ListenerRecovery {
    uint32_t failures;       // failures in a row
    uint64_t firstFailureNs; // monotonic time of the first of them
    uint32_t pauseMs;        // pause after the last of them
};

struct ListenerRecoveryAction {
    uint32_t pauseMs; // wait this long before the next step (0: go on at once)
    bool giveUp;      // the socket is beyond recovery: stop the service
};

// An interrupted call is retried at once and not counted; an invalid argument (the system refuses
// the socket itself) gives up at once; any other failure pauses 10 ms, doubling to 1 s, and gives
// up once 10 failures in a row span 5 s. Success forgets the failures.
void listenerRecovery_step(ListenerRecovery *state, ListenerStepOutcome outcome, NetFailure kind,
                           uint64_t nowNs, ListenerRecoveryAction *action);
