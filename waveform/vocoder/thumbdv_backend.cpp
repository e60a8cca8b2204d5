// ThumbDV backend interface: backend names, the one-shot probe, and encode and decode requests.
#include "waveform/vocoder/thumbdv_backend.h"

#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/thumbdv_connect.h"
#include "waveform/vocoder/thumbdv_manager.h"
#include "waveform/vocoder/thumbdv_protocol.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

// Backend names after clean-up (lower case, no spaces, '-', '/' or '_').
const char *const KNOWN_BACKENDS[] = {"thumbdv", "dv3000", "hardware"};

bool isSeparator(char c) {
    return c == ' ' || c == '-' || c == '/' || c == '_';
}

// Compares the cleaned-up name with `known` without copying it.
bool matchesCleaned(const char *name, const char *known) {
    for (;; name++) {
        if (isSeparator(*name))
            continue;
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *known)
            return false;
        if (c == '\0')
            return true;
        known++;
    }
}

// Sends one request packet. The request is recorded before it is written: the dongle may answer
// before this thread runs again, and the reply must find its request. A failed write withdraws it
// and marks the port failed, so the device thread reconnects; requests on a failed port are
// refused without touching it.
bool sendRequest(SerialPort *handle, ThumbDVQueueKind kind, uint64_t tag, const uint8_t *packet,
                 size_t length) {
    if (thumbDV_portFailed(handle)) {
        thumbDV_recordError("ThumbDV serial port failed and is being replaced");
        return false;
    }
    thumbDV_noteRequest(kind, tag);
    if (thumbDV_write(handle, packet, length) == SERIAL_STATUS_OK)
        return true;
    thumbDV_withdrawRequest(kind);
    thumbDV_reportWriteFailure(handle, thumbDV_lastError());
    return false;
}

} // namespace

const char *thumbDV_backendName() {
    return "thumbdv";
}

int thumbDV_isKnownBackend(const char *name) {
    if (!name || matchesCleaned(name, ""))
        return 0;
    for (const char *known : KNOWN_BACKENDS)
        if (matchesCleaned(name, known))
            return 0;
    return -1;
}

const char *thumbDV_knownBackend(size_t index) {
    return index < sizeof(KNOWN_BACKENDS) / sizeof(KNOWN_BACKENDS[0]) ? KNOWN_BACKENDS[index]
                                                                      : nullptr;
}

bool thumbDV_needsSerialPort() {
    return true;
}

int thumbDV_probe() {
    SerialPort *port = thumbDV_findDevices();
    if (!port)
        return -1;
    if (serial_close(port) != SERIAL_STATUS_OK) {
        thumbDV_recordError("ThumbDV probe succeeded but closing the serial device failed: %s",
                            serial_lastError());
        return -1;
    }
    return 0;
}

bool thumbDV_encode(SerialPort *handle, const int16_t *samples, uint32_t count, uint64_t tag) {
    if (!handle || !samples || count == 0 || count > DV3000_MAX_SPEECH_SAMPLES ||
        !thumbDV_requestsInit())
        return false;
    uint8_t packet[DV3000_SPEECH_PACKET_SIZE(DV3000_MAX_SPEECH_SAMPLES)];
    size_t length = dv3000_buildEncodeRequest(samples, count, packet, sizeof packet);
    return length != 0 && sendRequest(handle, THUMBDV_QUEUE_ENCODE, tag, packet, length);
}

bool thumbDV_decode(SerialPort *handle, const uint8_t *ambe, size_t length) {
    if (!handle || !ambe || length < DV3000_AMBE_BYTES || !thumbDV_requestsInit())
        return false;
    uint8_t packet[DV3000_CHANNEL_PACKET_SIZE];
    size_t n = dv3000_buildDecodeRequest(ambe, length, packet, sizeof packet);
    return n != 0 && sendRequest(handle, THUMBDV_QUEUE_DECODE, 0, packet, n);
}
