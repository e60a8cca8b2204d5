// TxPhase: the transmit phase (Idle, Keyed, Unkeying, Ending) and the receive-reset request, the
// one record through which the command link's entry points and the scheduler agree on what the
// transmitter does. The transitions are pure functions of the record (txPhase_*Step), table-tested;
// the locked shell (txPhase_*) takes the record's own lock around each, a leaf lock (only
// logPrintf's lock may nest inside; nothing here prints). Any thread.
#pragma once

#include <cstdint>

struct PlatLock;

enum TxPhaseValue : uint32_t {
    TX_PHASE_IDLE = 0,
    TX_PHASE_KEYED = 1,
    TX_PHASE_UNKEYING = 2,
    TX_PHASE_ENDING = 3,
};

struct TxPhaseState {
    TxPhaseValue phase;
    bool resetRequested;   // the next receive packet resets the receive chain
    uint32_t transmission; // counts the starts (wrapping): which transmission the phase is of
};

enum TxPhaseOp {
    TX_PHASE_OP_START,         // Idle -> Keyed and the next transmission; true if it was Idle
    TX_PHASE_OP_UNKEY,         // Keyed -> Unkeying; true if it was Keyed
    TX_PHASE_OP_END_PATTERN,   // Unkeying -> Ending; true if it was Unkeying
    TX_PHASE_OP_TAIL_DONE,     // Ending -> Idle with the reset request; true if it was Ending
    TX_PHASE_OP_STOP,          // any -> Idle with the reset request; true if it was not Idle
    TX_PHASE_OP_REQUEST_RESET, // sets the reset request; true
    TX_PHASE_OP_TAKE_RESET,    // reads and clears the reset request; the flag
};

// One operation on the plain record; returns the operation's result.
bool txPhase_step(TxPhaseState *state, TxPhaseOp op);

struct TxPhase {
    PlatLock *lock;
    TxPhaseState state;
};

// Creates the lock; false when out of memory.
bool txPhase_init(TxPhase *phase);
void txPhase_destroy(TxPhase *phase);
// txPhase_step under the lock.
bool txPhase_apply(TxPhase *phase, TxPhaseOp op);
TxPhaseValue txPhase_get(TxPhase *phase);
// The phase and the number of the transmission it belongs to, read together. A transmission that
// ends and starts again between two readings shows as a new number.
TxPhaseValue txPhase_read(TxPhase *phase, uint32_t *transmission);
// Phase is not Idle.
bool txPhase_active(TxPhase *phase);
