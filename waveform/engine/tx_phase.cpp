// TxPhase: transmit phase transitions as a pure step and its locked shell.
#include "waveform/engine/tx_phase.h"

#include "waveform/platform/thread.h"

// Applies one operation to the phase record and changes nothing when the phase is not the one the
// operation starts from, so of two threads racing for the same transition one gets true and the
// other false. A transmission normally passes START, UNKEY, END_PATTERN and TAIL_DONE, while STOP
// cuts it short from any phase but Idle. This step takes no lock; shared records go through
// txPhase_apply.
bool txPhase_step(TxPhaseState *state, TxPhaseOp op) {
    const TxPhaseValue was = state->phase;
    switch (op) {
    case TX_PHASE_OP_START:
        if (was != TX_PHASE_IDLE)
            return false;
        state->phase = TX_PHASE_KEYED;
        ++state->transmission;
        return true;
    case TX_PHASE_OP_UNKEY:
        if (was != TX_PHASE_KEYED)
            return false;
        state->phase = TX_PHASE_UNKEYING;
        return true;
    case TX_PHASE_OP_END_PATTERN:
        if (was != TX_PHASE_UNKEYING)
            return false;
        state->phase = TX_PHASE_ENDING;
        return true;
    case TX_PHASE_OP_TAIL_DONE:
        if (was != TX_PHASE_ENDING)
            return false;
        state->phase = TX_PHASE_IDLE;
        // Set in the same locked step as Idle, so no other thread can see the finished phase
        // before the request is raised.
        state->resetRequested = true;
        return true;
    case TX_PHASE_OP_STOP:
        if (was == TX_PHASE_IDLE)
            return false;
        state->phase = TX_PHASE_IDLE;
        state->resetRequested = true;
        return true;
    case TX_PHASE_OP_REQUEST_RESET:
        state->resetRequested = true;
        return true;
    case TX_PHASE_OP_TAKE_RESET: {
        const bool requested = state->resetRequested;
        // Several requests made before this point collapse into one.
        state->resetRequested = false;
        return requested;
    }
    }
    return false;
}

bool txPhase_init(TxPhase *phase) {
    phase->state = TxPhaseState{TX_PHASE_IDLE, false, 0};
    phase->lock = plat_lockCreate();
    return phase->lock != nullptr;
}

void txPhase_destroy(TxPhase *phase) {
    plat_lockDestroy(&phase->lock);
}

bool txPhase_apply(TxPhase *phase, TxPhaseOp op) {
    plat_lockAcquire(phase->lock);
    const bool result = txPhase_step(&phase->state, op);
    plat_lockRelease(phase->lock);
    return result;
}

TxPhaseValue txPhase_get(TxPhase *phase) {
    plat_lockAcquire(phase->lock);
    const TxPhaseValue value = phase->state.phase;
    plat_lockRelease(phase->lock);
    return value;
}

TxPhaseValue txPhase_read(TxPhase *phase, uint32_t *transmission) {
    plat_lockAcquire(phase->lock);
    const TxPhaseValue value = phase->state.phase;
    *transmission = phase->state.transmission;
    plat_lockRelease(phase->lock);
    return value;
}

bool txPhase_active(TxPhase *phase) {
    // The answer may be out of date as soon as the lock is released; to act on a phase, use the
    // result of txPhase_apply.
    return txPhase_get(phase) != TX_PHASE_IDLE;
}
