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
#include <cstring>
#include <vector>

#include "waveform/common/log.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"

namespace {

constexpr uint32_t RX = 0x100, TX = 0x200;
SerialPort *const PORT = reinterpret_cast<SerialPort *>(0x1000);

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
int kind(uint32_t id) {
    return id == RX ? STREAM_KIND_RX : id == TX ? STREAM_KIND_TX : STREAM_KIND_NONE;
}
StreamIds ids() {
    return StreamIds{TX, RX, 0x300, 0x400, true};
}
const char *mode() {
    return "DSTR";
}
void startVocoder(ThumbDVSetVocoder) {}
bool encode(SerialPort *, const int16_t *, uint32_t, uint64_t) {
    return true;
}
bool decode(SerialPort *, const uint8_t *, size_t) {
    ++g_decodes;
    return true;
}
size_t takeEncoded(uint8_t *, size_t, uint64_t *) {
    return 0;
}
uint32_t takeDecoded(int16_t *out) {
    if (!g_decodes)
        return 0;
    --g_decodes;
    for (int i = 0; i < 160; ++i)
        out[i] = static_cast<int16_t>((i * 977) & 0x7FFF) - 16384;
    return 160;
}
uint32_t none() {
    return 0;
}
void flush() {
    g_decodes = 0;
}
uint64_t now() {
    return g_now;
}
void rxHeader(uint32_t, const uint8_t *) {}
void rxMessage(uint32_t, const char *) {}
void rxEnd(uint32_t) {}
void forget() {}
void tx(uint32_t, const DStarTxHeader *) {}

const std::vector<float> &transmission() {
    static std::vector<float> samples;
    if (!samples.empty())
        return samples;
    DStarCodec codec;
    dstarCodec_init(&codec);
    dstarCodec_setStation(&codec, "N0CALL", "FUZZ", nullptr, "N0RPT  B", "N0RPT  G", "fuzz");
    DStarTxHeader header;
    dstarCodec_buildTxHeader(&codec, &header);
    std::vector<uint8_t> bits(5475);
    size_t length = 0;
    dstar_buildHeaderBits(header.sealedHeader, header.preambleBits, bits.data(), bits.size(),
                          &length);
    bits.resize(length);
    for (size_t f = 0; f < 100; ++f) {
        uint8_t frame[96];
        dstar_buildTxFrameBits(&header, f, DSTAR_NULL_AMBE, frame, nullptr);
        bits.insert(bits.end(), frame, frame + 96);
    }
    uint8_t end[48];
    dstar_buildEndPattern(end);
    bits.insert(bits.end(), end, end + 48);
    GMSK_MOD *mod = gmskMod_create();
    samples.resize(bits.size() * 5 + GMSK_FLUSH_SAMPLES);
    for (size_t i = 0; i < bits.size(); ++i)
        gmskMod_symbol(mod, bits[i], &samples[i * 5], 5);
    gmskMod_flush(mod, &samples[bits.size() * 5], GMSK_FLUSH_SAMPLES);
    gmskMod_destroy(mod);
    return samples;
}

void quiet(const char *, size_t, void *) {}

bool g_ready = false;

void setUp(uint8_t options) {
    if (g_ready)
        engine_tearDown();
    EngineConfig config{};
    config.syncMaxErrors = 2;
    config.syncMissLimit = 3;
    config.syncRealignBits = (options & 4) ? 24 : 0;
    config.policy = DStarRxSyncPolicy{2, 3, static_cast<uint8_t>((options & 4) ? 1 : 0),
                                      static_cast<uint8_t>((options & 4) ? 24 : 0)};
    std::strcpy(config.mycall, "N0CALL");
    config.txInvert = true;
    config.txGain = 1.0f;
    config.txPreambleMs = 250;
    config.preambleBits = 1200;
    config.rxGapFill = options & 1;
    config.rxLateEntry = options & 2;
    EnginePorts p{send,        kind,        ids,    mode, startVocoder, encode, decode,
                  takeEncoded, takeDecoded, none,   none, flush,        now,    rxHeader,
                  rxMessage,   rxEnd,       forget, tx,   forget};
    check(engine_setUp(&config, &p) == ENGINE_SETUP_OK);
    dstarEngine_setVocoder(PORT);
    g_ready = true;
}

} // namespace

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
        d->stream_id = RX;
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
