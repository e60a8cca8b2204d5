// ThumbDV device manager ports: every call the manager's shell makes to the clock, the device and
// the process, in one record of function pointers, so tests run the whole manager in-process on a
// clock they advance and a device they script. thumbDVManagerPorts_real() gives the service's own;
// thumbDV_start uses it. The record is read by the scheduler thread (first connection), the device
// thread and the read thread; it is set before they start and not changed while they run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/vocoder/serial_port.h"

struct ThumbDVManagerPorts {
    // Monotonic clock in nanoseconds (plat_monotonicNs).
    uint64_t (*monotonicNs)();
    // Waits until monotonicNs() reaches deadlineNs. false asks the manager to stop (its thread
    // returns); the service's own always waits and returns true.
    bool (*waitUntilNs)(uint64_t deadlineNs);
    // One connection attempt: find, open and initialise the configured device. nullptr, with the
    // calling thread's device error text set and any half-opened port closed, when that fails.
    SerialPort *(*connectOnce)();
    // CORVANE_DV_FAIL_FAST is set to anything other than 0 (read after each failed attempt; only
    // the first connection acts on it).
    bool (*failFastSet)();
    // The health check: the port answers a queue-status query. false with the reason in
    // detail[0..size) ("" when there is none).
    bool (*portAnswers)(SerialPort *port, char *detail, size_t size);
    // The read thread's one packet (thumbDV_readPacket). false with the device error text set.
    bool (*readReply)(SerialPort *port);
    // Closes a retired port.
    void (*closePort)(SerialPort *port);
    // Ends the process with the code. A test's version records it and returns; the manager then
    // stops as if asked to.
    void (*exitProcess)(int code);
};

// The service's own ports.
ThumbDVManagerPorts thumbDVManagerPorts_real();
