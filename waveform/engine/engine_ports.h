// Engine ports: every call the engine makes into the rest of the service (packet output, stream
// registration, the vocoder, the clock, the waveform status reports), gathered in one record of
// function pointers so the pipelines and the scheduler run in-process against fakes in tests.
// enginePorts_real() gives the service's own functions; dstarEngine_init installs it. The record is
// written before the scheduler thread starts and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/tx_header.h"
#include "waveform/radio_link/registration.h"
#include "waveform/stream/buffer_descriptor.h"
#include "waveform/vocoder/thumbdv.h"

struct EnginePorts {
    // Output (vitaOutput_send): false when the packet could not be sent.
    bool (*sendPacket)(BufferDescriptor *descriptor);
    // Registration (streamKindOf, registeredStreamIds, registeredModeName).
    int (*streamKindOf)(uint32_t streamId);
    StreamIds (*streamIds)();
    const char *(*modeName)();
    // Vocoder (thumbDV_*).
    void (*startVocoder)(ThumbDVSetVocoder setVocoder);
    bool (*encode)(SerialPort *handle, const int16_t *samples, uint32_t count, uint64_t tag);
    bool (*decode)(SerialPort *handle, const uint8_t *ambe, size_t length);
    size_t (*takeEncoded)(uint8_t *out, size_t room, uint64_t *tag);
    uint32_t (*takeDecoded)(int16_t *out);
    uint32_t (*outstanding)();
    uint32_t (*pendingEncodes)();
    void (*flushVocoder)();
    // Monotonic clock in nanoseconds (plat_monotonicNs).
    uint64_t (*monotonicNs)();
    // Waveform status reports (statusReport_*).
    void (*reportRxHeader)(uint32_t slice, const uint8_t *header39);
    void (*reportRxMessage)(uint32_t slice, const char *message20);
    void (*reportRxEnd)(uint32_t slice);
    void (*forgetRxReports)();
    void (*reportTx)(uint32_t slice, const DStarTxHeader *header);
    void (*forgetTxReport)();
};

// The service's own functions.
EnginePorts enginePorts_real();
