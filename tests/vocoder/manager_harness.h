// Test harness for the ThumbDV device manager: captured service output that a test can wait on,
// and the engine's side of the vocoder handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_manager_ports.h"

// Everything logPrintf writes from now on (all threads), until stopped.
void harness_captureLog();
std::string harness_log();
// Waits until the text appears in the output at or after byte `from`; returns the offset of its
// end, or std::string::npos after timeoutMs.
size_t harness_waitFor(const std::string &text, size_t from, int timeoutMs);
// How often the text occurs in the output from byte `from` on.
size_t harness_count(const std::string &text, size_t from = 0);

// The engine's copy of the vocoder handle, set by the manager through harness_setVocoder. Like
// the engine's, it is guarded by a vocoder lock that harness_encode and harness_decode hold across
// the request: once the manager has handed over nullptr, no request uses the old port any more.
// A handle read with harness_vocoder or harness_waitForVocoder may be closed by the manager at any
// time; use it only to compare, never to send.
void harness_setVocoder(SerialPort *handle);
SerialPort *harness_vocoder();
// Waits until the manager handed over a handle (non-null); nullptr after timeoutMs.
SerialPort *harness_waitForVocoder(int timeoutMs);
// thumbDV_encode and thumbDV_decode on the handle the manager handed over, under the vocoder
// lock; false when there is none.
bool harness_encode(const int16_t *samples, uint32_t count, uint64_t tag);
bool harness_decode(const uint8_t *ambe, size_t length);

// The service's manager ports, but the read thread waits up to replyWaitMs for each part of a
// reply (thumbDV_readPacketWithin): a dongle played by a thread of the test can be late by far
// more than the service's wait on a loaded machine.
ThumbDVManagerPorts harness_portsWithReplyWait(uint32_t replyWaitMs);

// 160 samples of a 440 Hz tone at 8 kHz, frame `index` of a continuous signal.
std::vector<int16_t> harness_toneFrame(unsigned index);

struct EncodedFrame {
    uint64_t tag;
    std::vector<uint8_t> ambe;
};
// Takes encoded replies until `count` arrived or none is waiting after timeoutMs (0: take what
// is waiting now).
std::vector<EncodedFrame> harness_collectEncoded(size_t count, int timeoutMs);
// Takes decoded blocks the same way.
std::vector<std::vector<int16_t>> harness_collectDecoded(size_t count, int timeoutMs);
// Points the manager at the emulator's port (CORVANE_DV_THUMBDV_SERIAL); false when the test was
// not started under with-emu.
bool harness_useEmulatorPort();
