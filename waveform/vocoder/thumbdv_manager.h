// ThumbDV device manager: connects the dongle, hands its port to the engine, checks it once a
// second and replaces it when it fails. Implemented in thumbdv_manager.cpp (the shell: start-up,
// the device and read threads), thumbdv_manager_step.cpp (the decisions, a pure step) and
// thumbdv_manager_ports.cpp (the clock, device and process calls the shell makes).
//
// Threads: the scheduler thread calls thumbDV_start or thumbDV_startDetached (and, through the
// request path, the write failure functions); the device and read threads are the manager's own.
// The read thread asks for real-time priority when it starts and prints what it was granted
// (CORVANE_DV_DIAG thread_priority thread=dongle_reader ...).
// The manager lock guards the step's state and the reader flag; it is innermost: nothing is
// printed, no other lock taken and no effect carried out while it is held. The read thread (a
// failed read) and the scheduler thread (a failed write, under the engine's vocoder lock) run the
// step on their own thread; for those events it only prints and stores.
//
// Failures: the process ends with exit code 3 when the first connection fails with
// CORVANE_DV_FAIL_FAST set, or when the read permits of a replaced device cannot be drained; with
// code 1 when the manager's lock, queues or threads cannot be created.
#pragma once

#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_manager_ports.h"

// How the manager hands the open port to the engine (the engine's dstarEngine_setVocoder): called
// with the port when a device is connected and with nullptr before the port is closed. The engine
// stores it under its vocoder lock and passes it back on every encode and decode request; once the
// call with nullptr has returned the engine no longer uses the old port.
typedef void (*ThumbDVSetVocoder)(SerialPort *handle);

// Creates the queues, lists and read semaphore, connects (exit 3 on failure with
// CORVANE_DV_FAIL_FAST set, else waiting and retrying each second), hands the port to the engine
// and starts the device and read threads. Returns once a device is connected. Calling it again
// does nothing. setVocoder may be nullptr (nothing is told).
void thumbDV_start(ThumbDVSetVocoder setVocoder);
// The same, but returns at once: the device thread makes the first connection (and the exit with
// code 3 on fail-fast) while the caller goes on without a device. The engine uses it, so that
// packets are answered while the dongle is absent, silent or slow to answer its reset.
void thumbDV_startDetached(ThumbDVSetVocoder setVocoder);

// ---- Internal to the vocoder: the request path ----
// A request write that failed or timed out marks the port as failed. Later requests on that port
// are refused at once, so a wedged dongle costs the scheduler one write time-out, not one per
// frame, and the device thread replaces the port at its next check (about once a second). Any
// thread; both do nothing before thumbDV_start.

// Records the failure of `port` with its detail (the device error text of the failed write).
void thumbDV_reportWriteFailure(SerialPort *port, const char *detail);
// True while `port` is the port whose write failed and the device thread has not replaced it.
bool thumbDV_portFailed(SerialPort *port);

// ---- Tests ----
// thumbDV_start on the given ports (copied) instead of the service's own.
void thumbDV_startWithPorts(const ThumbDVManagerPorts *ports, ThumbDVSetVocoder setVocoder);
void thumbDV_startDetachedWithPorts(const ThumbDVManagerPorts *ports, ThumbDVSetVocoder setVocoder);
// After the ports stopped the manager (waitUntilNs returned false, or exitProcess returned): waits
// for the device thread, ends the read thread, empties the queues and permits, so that the manager
// can be started again.
void thumbDV_joinStopped();
