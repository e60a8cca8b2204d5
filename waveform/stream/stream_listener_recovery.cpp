// Stream listener recovery: pauses after socket failures and the decision to give up.
#include "waveform/stream/stream_listener_recovery.h"

// Clears the action first, so an early return that sets nothing further means go on at once.
void listenerRecovery_step(ListenerRecovery *state, ListenerStepOutcome outcome, NetFailure kind,
                           uint64_t nowNs, ListenerRecoveryAction *action) {
    if (!state || !action)
        return;
    *action = ListenerRecoveryAction{};
    if (outcome == LISTENER_STEP_OK) {
        *state = ListenerRecovery{};
        return;
    }
    // The record stays untouched, so an interruption neither lengthens nor ends a run of failures.
    if (kind == NET_FAILURE_INTERRUPTED)
        return;
    if (kind == NET_FAILURE_INVALID_ARGUMENT) {
        action->giveUp = true;
        return;
    }
    if (state->failures == 0) {
        state->firstFailureNs = nowNs;
        state->pauseMs = LISTENER_RETRY_FIRST_MS;
    } else {
        // Testing against half the maximum caps the doubling: 320 gives 640, then 640 gives 1000.
        state->pauseMs = state->pauseMs >= LISTENER_RETRY_MAX_MS / 2 ? LISTENER_RETRY_MAX_MS
                                                                     : state->pauseMs * 2;
    }
    // Wrapping to 0 would make a long run look new.
    if (state->failures < UINT32_MAX)
        state->failures++;
    const uint64_t span = nowNs >= state->firstFailureNs ? nowNs - state->firstFailureNs : 0;
    // With instant failures and full pauses, the tenth comes at 3270 ms, so the twelfth, at 5270
    // ms, gives up.
    if (state->failures >= LISTENER_GIVE_UP_FAILURES && span >= LISTENER_GIVE_UP_NS) {
        action->giveUp = true;
        return;
    }
    action->pauseMs = state->pauseMs;
}
