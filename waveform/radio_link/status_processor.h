// Status Processor: handles every line the radio sends on the command connection (commands for
// the waveform, handle, version, responses, slice and interlock status), keeps the transmit-control
// state and tells the engine when the waveform transmits, is asked to unkey and stops.
// Owns: the controlled slice, the D-STAR slice and TxControl, under the status lock; the lock
// covers a state step only (status_processor_step.h): engine calls, command sends and
// dispatchCommand run after it is released. The effects of one step are carried out in order
// under the effect-order lock, so the engine sees the events of two threads in the order their
// steps happened; a command for the waveform ("C" line) is dispatched after both locks are
// released, since the slice command it may run comes back here.
// Threads: processStatusLine on the command connection's receive thread; selectControlledSlice and
// applyTxSelection also on the console thread.
// Lock order: effect-order lock -> status lock -> logPrintf's output lock; effect-order lock ->
// the command connection's write lock (tc_sendCommand) and the engine's locks. The status lock is
// never held while any other lock but the output lock is taken.
#pragma once

#include <cstdint>

#include "waveform/common/result.h"

struct PlatSemaphore;

// The semaphore released once per handle ("H") line; the console waits on it. nullptr: none.
void statusProcessor_setHandleSemaphore(PlatSemaphore *semaphore);
// One line without its line end (NUL-terminated; may be modified in place).
void processStatusLine(char *line);
// The slice command of the console: take control of `slice` (with an owner when ownerPresent).
void selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner);
// The client's explicit transmit selection.
void applyTxSelection(bool valid, uint32_t slice, bool dstr);

// ---- The same entry points with replaceable actions (the service uses statusProcessor_service)
// ----
struct StatusActions {
    ServiceResult (*send)(const char *command); // without waiting
    ServiceResult (*dispatch)(char *text);      // a command for the waveform
    void (*routeResponse)(const char *line);    // an "R" line
    void (*releaseHandle)();
    void (*transmitStart)();
    void (*transmitUnkey)();
    void (*transmitEnd)();
    void (*requestRxReset)();
    void (*setSlice)(uint32_t slice);
};
// tc_sendCommand, dispatchCommand, tc_routeResponse, the handle semaphore and dstarEngine_*.
const StatusActions *statusProcessor_service();
void statusProcessor_processLine(char *line, const StatusActions *actions);
void statusProcessor_selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner,
                                           const StatusActions *actions);
void statusProcessor_applyTxSelection(bool valid, uint32_t slice, bool dstr,
                                      const StatusActions *actions);
// Back to the start state (tests).
void statusProcessor_reset();
