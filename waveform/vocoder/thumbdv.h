// ThumbDV device manager: the vocoder backend of the service ("thumbdv"). It finds and opens the
// dongle (460800 baud with RTS/CTS, else 230400 without), configures the chip, keeps it connected
// with a device thread that reconnects a dead or misbehaving dongle, and turns the chip's replies
// into an encoded and a decoded result list, each reply paired with the request that caused it.
//
// This header is the backend's public contract; it declares nothing itself. Its parts:
//   thumbdv_backend.h   backend names, the probe, encode and decode requests
//   thumbdv_manager.h   thumbDV_start / thumbDV_startDetached, the engine's handle setter
//   thumbdv_requests.h  taking results, outstanding counts, flush
// Each part's header names the files that implement it.
//
// Owns (one instance per process): the open port, the encode and decode request queues (256
// entries each, under one request lock), the two result lists, the read semaphore, the device
// thread and the read thread. Started once by the engine's scheduler thread with
// thumbDV_startDetached (the engine runs without a device until one connects) and never stopped.
//
// Threads: start-up calls the backend-name functions and thumbDV_probe; the scheduler thread calls
// thumbDV_startDetached, then encode, decode, take, outstanding, pendingEncodes and flush; the
// device and read threads are internal. The request lock is always taken before a result-list lock.
//
// Failures: probe returns -1 and encode/decode/take return false or 0, each leaving the calling
// thread's device error text (thumbDV_lastError, waveform/vocoder/thumbdv_protocol.h). The process
// ends with exit code 3 when the first connection fails with CORVANE_DV_FAIL_FAST set, or when the
// read permits of a replaced device cannot be drained.
#pragma once

#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_backend.h"
#include "waveform/vocoder/thumbdv_manager.h"
#include "waveform/vocoder/thumbdv_protocol.h"
#include "waveform/vocoder/thumbdv_requests.h"
