// Status Processor: handles every line the radio sends on the command connection (commands for
// the waveform, handle, version, responses, slice and interlock status), keeps the transmit-control
// state and tells the engine when the waveform transmits, is asked to unkey and stops.
// Owns: the controlled slice, the D-STAR slice and TxControl, all under one status lock; the lock
// covers a state step only: engine calls, command sends and dispatchCommand run after it is
// released (effects are carried out in order, outside the lock).
// Threads: processStatusLine on the command connection's receive thread; selectControlledSlice and
// applyTxSelection also on the console thread.
// Lock order: status lock -> logPrintf's output lock; the status lock is never held while the
// command connection's locks or the engine's locks are taken.
#pragma once

#include <cstdint>

struct PlatSemaphore;

// The semaphore released once per handle ("H") line; the console waits on it. nullptr: none.
void statusProcessor_setHandleSemaphore(PlatSemaphore *semaphore);
// One line without its line end (NUL-terminated; may be modified in place).
void processStatusLine(char *line);
// The slice command of the console: take control of `slice` (with an owner when ownerPresent).
void selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner);
// The client's explicit transmit selection.
void applyTxSelection(bool valid, uint32_t slice, bool dstr);
