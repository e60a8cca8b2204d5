// Status Processor state machine: one radio line (or one slice command) in, the new state and the
// ordered effects out. Pure: no lock, no I/O, no clock, no log; the shell (status_processor.cpp)
// carries the effects out. Effects may point into the line, which must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/common/result.h"

// The slice whose receive settings the service maintains.
struct DStarSlice {
    bool active;
    uint32_t slice;
};

// The slice the client told the waveform to control.
struct ControlledSlice {
    bool valid;
    uint32_t slice;
    bool ownerKnown; // the client named a non-zero owner handle
    uint32_t owner;
    bool handleSeen; // a non-zero client handle has been seen in this slice's status
    uint32_t seenHandle;
};

enum TxSourceClass : uint32_t {
    TX_SOURCE_OTHER = 0,    // any other source, or none
    TX_SOURCE_SW = 1,       // a client's software push-to-talk
    TX_SOURCE_HARDWARE = 2, // MIC, ACC or RCA
    TX_SOURCE_TUNE = 3,
};

enum TxState : uint32_t { TX_IDLE = 0, TX_TRANSMITTING = 1, TX_UNKEY_REQUESTED = 2 };

enum TxEvent { TX_EVENT_NONE = 0, TX_EVENT_STARTED = 1, TX_EVENT_UNKEY = 2, TX_EVENT_ENDED = 3 };

enum InterlockState {
    INTERLOCK_PTT_REQUESTED = 0,
    INTERLOCK_TRANSMITTING = 1,
    INTERLOCK_UNKEY_REQUESTED = 2,
    INTERLOCK_READY = 3,
    INTERLOCK_RECEIVE = 4,
    INTERLOCK_NOT_READY = 5,
    INTERLOCK_TX_FAULT = 6,
    INTERLOCK_TIMEOUT = 7,
    INTERLOCK_STUCK_INPUT = 8,
};

// Transmit control; all 0 at start, never reset as a whole.
struct TxControl {
    uint32_t dstrActive;    // the tracked D-STAR slice is in DSTR mode
    uint32_t dstrSlice;     // number of the tracked D-STAR slice
    uint32_t txValid;       // the transmit slice is known
    uint32_t txSlice;       // number of the transmit slice
    uint32_t authoritative; // an explicit selection was given: slice status `tx` is ignored
    uint32_t ownerKnown;
    uint32_t owner;
    uint32_t txClientKnown; // the interlock named a non-zero transmitting client
    uint32_t txClient;
    uint32_t pttRequest;  // interlock PTT_REQUESTED or TRANSMITTING
    uint32_t sourceClass; // TxSourceClass
    uint32_t txState;     // TxState
};

struct StatusState {
    DStarSlice dstar;
    ControlledSlice controlled;
    TxControl tx;
};

// A slice status line as TxControl sees it.
struct SliceStatusUpdate {
    uint32_t slice;
    bool inUsePresent;
    uint32_t inUse;
    bool modePresent;
    bool dstr;
    bool txPresent;
    uint32_t tx;
};

// ---- TxControl rules; each returns the event of the update ----
bool txControl_canTransmit(const TxControl *tx);
TxEvent txControl_interlock(TxControl *tx, InterlockState state, bool sourcePresent,
                            TxSourceClass sourceClass);
TxEvent txControl_txClient(TxControl *tx, uint32_t handle);
TxEvent txControl_sliceStatus(TxControl *tx, const SliceStatusUpdate *update);
TxEvent txControl_explicitSelection(TxControl *tx, bool valid, uint32_t slice, bool dstr);
TxEvent txControl_owner(TxControl *tx, bool present, uint32_t handle);
TxEvent txControl_controlledSlice(TxControl *tx, uint32_t slice);

// ---- Effects ----
enum StatusMessage {
    STATUS_MSG_HANDLE,            // values[0] handle
    STATUS_MSG_VERSION,           // values[0..3] the four bytes, top first
    STATUS_MSG_UNKNOWN_STATUS,    // word: the whole line
    STATUS_MSG_MALFORMED_COMMAND, //
    STATUS_MSG_BAD_SLICE_NUMBER,  // word: the slice word
    STATUS_MSG_SLICE_REMOVED,     // values[0] slice
    STATUS_MSG_SLICE_DSTR,        // values[0] slice
    STATUS_MSG_SLICE_LEFT_DSTR,   // values[0] slice
    STATUS_MSG_SLICE_IS_TX,       // values[0] slice
    STATUS_MSG_SLICE_NOT_TX,      // values[0] slice
    STATUS_MSG_TUNE_INHIBIT,      //
    STATUS_MSG_TX_STARTED,        //
    STATUS_MSG_TX_UNKEY,          //
    STATUS_MSG_TX_ENDED,          //
    STATUS_MSG_REASSERT,          // values[0] slice
    STATUS_MSG_CONTROLLED,        // values[0] slice, values[1] owner known, values[2] owner
    STATUS_MSG_AUTHORITATIVE,     // values[0] valid, values[1] slice, values[2] dstr
    STATUS_MSG_OVERLONG_STATUS,   // values[0] the line length limit
};

enum StatusEffectKind {
    STATUS_EFFECT_MESSAGE,        // message, values, word
    STATUS_EFFECT_RX_SETTINGS,    // values[0] slice: send the receive settings command
    STATUS_EFFECT_SET_SLICE,      // values[0] slice: dstarEngine_setSlice
    STATUS_EFFECT_TRANSMIT_START, // dstarEngine_transmitStart
    STATUS_EFFECT_TRANSMIT_UNKEY, // dstarEngine_transmitUnkey
    STATUS_EFFECT_TRANSMIT_END,   // dstarEngine_transmitEnd
    STATUS_EFFECT_RX_RESET,       // dstarEngine_requestRxReset
    STATUS_EFFECT_DISPATCH,       // values[0] sequence, word: run the command, answer its code
    STATUS_EFFECT_RESPOND,        // values[0] sequence, values[1] code: answer without running
    STATUS_EFFECT_ROUTE_RESPONSE, // word: the "R" line for response routing
    STATUS_EFFECT_RELEASE_HANDLE, // release the handle-received semaphore
};

struct StatusEffect {
    StatusEffectKind kind;
    StatusMessage message;
    uint32_t values[4];
    const char *word; // into the line; nullptr when not used
};

#define STATUS_EFFECTS_MAX 32
struct StatusEffects {
    StatusEffect items[STATUS_EFFECTS_MAX];
    size_t count;
};

// One line from the radio (modified in place: status text is split into words).
void statusStep_line(StatusState *state, char *line, StatusEffects *effects);
// The slice command's two entry points.
void statusStep_selectControlledSlice(StatusState *state, uint32_t slice, bool ownerPresent,
                                      uint32_t owner, StatusEffects *effects);
void statusStep_applyTxSelection(StatusState *state, bool valid, uint32_t slice, bool dstr,
                                 StatusEffects *effects);

// The exact text a STATUS_EFFECT_MESSAGE prints (colour escapes included). Returns what snprintf
// returns; statusEffect_printMessage prints it with logPrintf (no length limit).
int statusEffect_formatMessage(const StatusEffect *effect, char *text, size_t size);
void statusEffect_printMessage(const StatusEffect *effect);
// The command a STATUS_EFFECT_RX_SETTINGS or STATUS_EFFECT_RESPOND sends ("waveform response" of a
// dispatched command: code is its result). false for other kinds or too small a buffer.
bool statusEffect_commandText(const StatusEffect *effect, uint32_t code, char *text, size_t size);
