// ThumbDV device manager: the vocoder backend of the service ("thumbdv"). It finds and opens the
// dongle (460800 baud with RTS/CTS, else 230400 without), configures the chip, keeps it connected
// with a device thread that reconnects a dead or misbehaving dongle, and turns the chip's replies
// into an encoded and a decoded result list, each reply paired with the request that caused it.
//
// Owns (one instance per process): the open port, the encode and decode request queues (256
// entries each, under one request lock), the two result lists, the read semaphore, the device
// thread and the read thread. Started once by the engine's scheduler thread with thumbDV_start and
// never stopped.
//
// Threads: start-up calls the backend-name functions and thumbDV_probe; the scheduler thread calls
// thumbDV_start, then encode, decode, take, outstanding, pendingEncodes and flush; the device and
// read threads are internal. The request lock is always taken before a result-list lock.
//
// Failures: probe returns -1 and encode/decode/take return false or 0, each leaving the calling
// thread's device error text (thumbDV_lastError, waveform/vocoder/thumbdv_protocol.h). The process
// ends with exit code 3 when the first connection fails with CORVANE_DV_FAIL_FAST set, or when the
// read permits of a replaced device cannot be drained.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_protocol.h"

#define THUMBDV_QUEUE_SIZE 256 // request queue entries

// How the manager hands the open port to the engine (the engine's dstarEngine_setVocoder): called
// with the port when a device is connected and with nullptr before the port is closed. The engine
// stores it under its vocoder lock and passes it back on every encode and decode request; once the
// call with nullptr has returned the engine no longer uses the old port.
typedef void (*ThumbDVSetVocoder)(SerialPort *handle);

// "thumbdv".
const char *thumbDV_backendName();
// 0 when the name, lower-cased and stripped of spaces, '-', '/' and '_', is empty, "thumbdv",
// "dv3000" or "hardware" (nullptr counts as empty); -1 otherwise.
int thumbDV_isKnownBackend(const char *name);
// The accepted backend names in their cleaned-up form, by index from 0 ("thumbdv", "dv3000",
// "hardware"); nullptr past the last, so a caller can list them.
const char *thumbDV_knownBackend(size_t index);
// The one backend talks to a serial port: always true.
bool thumbDV_needsSerialPort();
// Finds, opens, configures, resets and identifies the configured device once (no initialisation
// packets), then closes it. 0, or -1 with the device error text set.
int thumbDV_probe();

// Creates the queues, lists and read semaphore, connects (exit 3 on failure with
// CORVANE_DV_FAIL_FAST set, else waiting and retrying each second), hands the port to the engine
// and starts the device and read threads. Returns once a device is connected. Calling it again
// does nothing. setVocoder may be nullptr (nothing is told).
void thumbDV_start(ThumbDVSetVocoder setVocoder);

// Sends an encode request of `count` (1 ... 255) samples with the tag the encoded reply will carry.
// false (nothing sent) for no handle, no samples or a count of 0 or 256 and more, or when the write
// fails.
bool thumbDV_encode(SerialPort *handle, const int16_t *samples, uint32_t count, uint64_t tag);
// Sends a decode request of the first 9 of `length` AMBE bytes; nothing for no handle, no bytes or
// fewer than 9. false when nothing was sent.
bool thumbDV_decode(SerialPort *handle, const uint8_t *ambe, size_t length);

// Takes the oldest encoded reply: copies at most `room` (< 256) and at most 9 AMBE bytes into out,
// sets *tag to its request's tag and returns the byte count; 0 when none is waiting (or the reply
// was too short).
size_t thumbDV_takeEncoded(uint8_t *out, size_t room, uint64_t *tag);
// Takes the oldest decoded reply: at most 160 samples into out (room for 160); returns the count,
// 0 when none is waiting.
uint32_t thumbDV_takeDecoded(int16_t *out);

// Current-generation encode requests still waiting for their reply, plus encoded replies waiting
// in the list.
uint32_t thumbDV_outstanding();
// Current-generation encode requests still waiting for their reply.
uint32_t thumbDV_pendingEncodes();
// Starts a new request generation (replies to earlier requests are dropped as stale when they
// arrive) and empties both result lists.
void thumbDV_flush();
