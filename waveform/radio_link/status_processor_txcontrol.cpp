// Transmit control: when the D-STAR waveform starts, is asked to unkey and stops transmitting.
//
// Every update changes the state and then (unless stated) evaluates: a transmission that may no
// longer go on ends; an idle waveform with a push-to-talk request from software or a hardware
// input starts when the controlled D-STAR slice is the transmit slice and the owner rule holds.
#include "waveform/radio_link/status_processor_step.h"

namespace {

// Decides from one shared TxControl whether a transmission starts or ends. The update functions
// below write their fields first and mostly finish here, so the event follows from the whole state
// and not just the latest change. Ending is tested before starting, so one call yields at most one
// event. A start needs TX_IDLE, a pending request and source SW or HARDWARE; TX_UNKEY_REQUESTED
// therefore cannot restart, and lasts until permission is lost or the interlock leaves the
// transmit states.
TxEvent evaluateTransmit(TxControl *tx) {
    bool allowed = txControl_canTransmit(tx);
    if (tx->txState != TX_IDLE && !allowed) {
        tx->txState = TX_IDLE;
        return TX_EVENT_ENDED;
    }
    if (tx->txState == TX_IDLE && tx->pttRequest &&
        (tx->sourceClass == TX_SOURCE_SW || tx->sourceClass == TX_SOURCE_HARDWARE) && allowed) {
        tx->txState = TX_TRANSMITTING;
        return TX_EVENT_STARTED;
    }
    return TX_EVENT_NONE;
}

} // namespace

// With no known owner, every source except TUNE passes. With a known owner, hardware still passes,
// but software must come from the owner's own client: owner 0x10 with txClient 0x20 gives false.
bool txControl_canTransmit(const TxControl *tx) {
    if (!tx->dstrActive || !tx->txValid || tx->txSlice != tx->dstrSlice ||
        tx->sourceClass == TX_SOURCE_TUNE)
        return false;
    return !tx->ownerKnown || tx->sourceClass == TX_SOURCE_HARDWARE ||
           (tx->sourceClass == TX_SOURCE_SW && tx->txClientKnown && tx->txClient == tx->owner);
}

TxEvent txControl_interlock(TxControl *tx, InterlockState state, bool sourcePresent,
                            TxSourceClass sourceClass) {
    // An interlock update without a source keeps the class stored earlier.
    if (sourcePresent)
        tx->sourceClass = sourceClass;
    switch (state) {
    case INTERLOCK_PTT_REQUESTED:
    case INTERLOCK_TRANSMITTING:
        tx->pttRequest = 1;
        return evaluateTransmit(tx);
    case INTERLOCK_UNKEY_REQUESTED:
        tx->pttRequest = 0;
        // Only TX_TRANSMITTING can move to unkey, so a repeated unkey request returns no second
        // event.
        if (tx->txState != TX_TRANSMITTING)
            return TX_EVENT_NONE;
        tx->txState = TX_UNKEY_REQUESTED;
        return TX_EVENT_UNKEY;
    default: // READY, RECEIVE, NOT_READY, TX_FAULT, TIMEOUT, STUCK_INPUT
        tx->pttRequest = 0;
        // Forgetting source and client, even a source stored just above, keeps the next request
        // from starting on the previous transmitter's identity.
        tx->sourceClass = TX_SOURCE_OTHER;
        tx->txClientKnown = 0;
        tx->txClient = 0;
        if (tx->txState == TX_IDLE)
            return TX_EVENT_NONE;
        tx->txState = TX_IDLE;
        return TX_EVENT_ENDED;
    }
}

TxEvent txControl_txClient(TxControl *tx, uint32_t handle) {
    tx->txClient = handle;
    tx->txClientKnown = handle != 0;
    return evaluateTransmit(tx);
}

TxEvent txControl_sliceStatus(TxControl *tx, const SliceStatusUpdate *update) {
    const uint32_t slice = update->slice;
    if (update->inUsePresent && update->inUse == 0) {
        if (tx->dstrActive && tx->dstrSlice == slice)
            tx->dstrActive = 0;
        if (tx->txValid && tx->txSlice == slice)
            tx->txValid = 0;
    } else if (tx->authoritative) {
        // After an explicit selection, slice status can only change the mode of the selected
        // transmit slice; modes of other slices are ignored.
        if (tx->txValid && tx->txSlice == slice && update->modePresent) {
            tx->dstrActive = update->dstr;
            tx->dstrSlice = slice;
        }
    } else {
        if (update->modePresent) {
            if (update->dstr) {
                tx->dstrActive = 1;
                tx->dstrSlice = slice;
            } else if (tx->dstrSlice == slice) {
                tx->dstrActive = 0;
            }
        }
        if (update->txPresent) {
            if (update->tx) {
                tx->txValid = 1;
                tx->txSlice = slice;
            } else if (tx->txSlice == slice) {
                tx->txValid = 0;
            }
        }
    }
    return evaluateTransmit(tx);
}

TxEvent txControl_explicitSelection(TxControl *tx, bool valid, uint32_t slice, bool dstr) {
    bool changed = valid != (tx->txValid != 0) || (valid && slice != tx->txSlice);
    tx->authoritative = 1;
    tx->txValid = valid;
    tx->txSlice = slice;
    tx->dstrActive = valid && dstr;
    tx->dstrSlice = slice;
    // A changed selection ends a running transmission even if the new slice may transmit.
    // pttRequest stays set, so a later update can start it there: moving from slice 0 to 1 returns
    // ENDED first.
    if (changed && tx->txState != TX_IDLE) {
        tx->txState = TX_IDLE;
        return TX_EVENT_ENDED;
    }
    return evaluateTransmit(tx);
}

TxEvent txControl_owner(TxControl *tx, bool present, uint32_t handle) {
    tx->owner = handle;
    tx->ownerKnown = present && handle != 0;
    return evaluateTransmit(tx);
}

TxEvent txControl_controlledSlice(TxControl *tx, uint32_t slice) {
    tx->dstrActive = 1;
    tx->dstrSlice = slice;
    return evaluateTransmit(tx);
}
