// libFuzzer target: packet sequences through the engine's receive pipeline.
//
// Byte 0 chooses the set-up: bit 0 gap fill, bit 1 late entry, bit 2 sync realignment. Then each
// 4-byte record is one event: byte 0 low 3 bits the kind (0-3 a receive packet of the next 128
// samples of a real transmission, 4 one of noise from the record, 5 the same packet again, 6 a
// transmit start/unkey/end by byte 1, 7 a receive reset request), byte 1 packets missing before
// it (0 ... 20), bytes 2-3 a sample offset jump and the noise seed. Every receive packet must be
// answered once with finite samples of the same size, and the engine's buffers stay in bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/support/air_samples.h"
#include "bench/support/engine_stand_ins.h"
#include "waveform/common/log.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/status_reports.h"

namespace {

uint64_t g_sent = 0;
bool g_badOutput = false;
uint32_t g_decodes = 0;
uint64_t g_now = 1;

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

bool send(BufferDescriptor *d) {
    ++g_sent;
    const float *p = static_cast<const float *>(d->buf_ptr);
    for (uint32_t i = 0; i < 2 * d->num_samples; ++i)
        g_badOutput |= !std::isfinite(p[i]);
    return true;
}
bool decode(SerialPort *, const uint8_t *, size_t) {
    ++g_decodes;
    return true;
}
uint32_t takeDecoded(int16_t *out) {
    if (!g_decodes)
        return 0;
    --g_decodes;
    for (int i = 0; i < 160; ++i)
        out[i] = static_cast<int16_t>((i * 977) & 0x7FFF) - 16384;
    return 160;
}
void flush() {
    g_decodes = 0;
}
uint64_t now() {
    return g_now;
}

const std::vector<float> &transmission() {
    static const std::vector<float> samples = airSamples_transmission({
        .mycall = "N0CALL",
        .suffix = "FUZZ",
        .rpt1 = "N0RPT  B",
        .rpt2 = "N0RPT  G",
        .message = "fuzz",
        .frames = 100,
        .endPattern = true,
        .tail = GMSK_FLUSH_SAMPLES,
    });
    return samples;
}

void quiet(const char *, size_t, void *) {}

// Encodes are accepted and never answered; every decode is answered with a sawtooth.
void setUp(uint8_t options) {
    const EngineConfig config = standInEngine_config(options);
    EnginePorts p = standInEngine_ports();
    p.sendPacket = send;
    p.decode = decode;
    p.takeDecoded = takeDecoded;
    p.flushVocoder = flush;
    p.monotonicNs = now;
    check(standInEngine_setUp(&config, &p) == ENGINE_SETUP_OK);
}

} // namespace

// The status reports are left out (they need the command connection): none are dropped.
uint64_t statusReport_dropped() {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    log_setSink(quiet, nullptr);
    setUp(data[0]);
    g_sent = 0;
    g_badOutput = false;
    g_decodes = 0;
    const std::vector<float> &air = transmission();
    size_t cursor = 0;
    uint32_t count = 0;
    uint64_t rxPackets = 0;
    for (size_t i = 1; i + 4 <= size; i += 4) {
        const uint8_t k = data[i] & 7;
        const uint32_t missing = data[i + 1] % 21;
        g_now += 5333333;
        if (k == 6) {
            switch (data[i + 1] % 3) {
            case 0:
                dstarEngine_transmitStart();
                break;
            case 1:
                dstarEngine_transmitUnkey();
                break;
            default:
                dstarEngine_transmitEnd();
                break;
            }
            txPipeline_phaseStep();
            continue;
        }
        if (k == 7) {
            dstarEngine_requestRxReset();
            continue;
        }
        BufferDescriptor *d = bufferDescriptor_create(128, 8);
        check(d != nullptr);
        d->stream_id = STAND_IN_RX_STREAM;
        d->arrival_monotonic_ns = g_now;
        d->vita_header = 0x18D00107u;
        d->missing_packets = k == 5 ? 0 : missing;
        if (k != 5) {
            count = (count + 1 + missing) & 15;
            cursor += data[i + 2] * 5;
        }
        d->vita_packet_count = count;
        float *pairs = static_cast<float *>(d->buf_ptr);
        for (uint32_t s = 0; s < 128; ++s) {
            float v = 0.0f;
            if (k <= 3 || k == 5)
                v = cursor + s < air.size() ? air[cursor + s] : 0.0f;
            else
                v = static_cast<float>(static_cast<int8_t>(data[i + 3] * (s + 1))) / 64.0f;
            pairs[2 * s] = v;
            pairs[2 * s + 1] = v;
        }
        if (k != 5)
            cursor += 128;
        const uint64_t before = g_sent;
        rxPipeline_packet(d);
        ++rxPackets;
        check(g_sent == before + 1);
        check(circularFloat_count(&g_engine.rx4) < ENGINE_RX4_SLOTS);
        check(circularShort_count(&g_engine.rx3) < ENGINE_RX3_SLOTS);
    }
    check(!g_badOutput);
    check(g_sent == rxPackets);
    log_setSink(nullptr, nullptr);
    return 0;
}
