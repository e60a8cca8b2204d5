// ThumbDV backend interface: the backend names start-up checks, the one-shot probe, and the encode
// and decode requests the engine sends. Implemented in thumbdv_backend.cpp.
// Threads: start-up calls the name functions and thumbDV_probe; the scheduler thread calls
// encode and decode (after thumbDV_start). Failures return -1 or false and leave the calling
// thread's device error text (thumbDV_lastError, thumbdv_protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/vocoder/serial_port.h"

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

// Sends an encode request of `count` (1 ... 255) samples with the tag the encoded reply will carry.
// false (nothing sent) for no handle, no samples or a count of 0 or 256 and more, or when the write
// fails, or when the port is refused after a failed write (thumbDV_portFailed).
bool thumbDV_encode(SerialPort *handle, const int16_t *samples, uint32_t count, uint64_t tag);
// Sends a decode request of the first 9 of `length` AMBE bytes; nothing for no handle, no bytes or
// fewer than 9. false when nothing was sent.
bool thumbDV_decode(SerialPort *handle, const uint8_t *ambe, size_t length);
