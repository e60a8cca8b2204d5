// Test helpers for the D-STAR framing tests.
#include "tests/dstar/codec_support.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"

namespace codec_support {

// Goes through a temporary codec so the header passes the library's own checks. Init comes first
// because it sets the defaults that the two setters replace. The codec limits the preamble length,
// so callers must use the preambleBits of the returned record, not the value they passed.
DStarTxHeader txHeader(const Station &s, uint64_t preambleBits) {
    DStarCodec codec;
    dstarCodec_init(&codec);
    EXPECT_EQ(
        0, dstarCodec_setStation(&codec, s.mycall, s.suffix, s.urcall, s.rpt1, s.rpt2, s.message));
    dstarCodec_setPreambleBits(&codec, preambleBits);
    // Zeroed because a refused build leaves the record untouched; the failed expectation does not
    // stop the function, which would then return indeterminate data.
    DStarTxHeader tx{};
    EXPECT_EQ(0, dstarCodec_buildTxHeader(&codec, &tx));
    return tx;
}

// Holds one bit per byte. The frame number, not the position in the vector, is passed to the
// library, so a run can begin in the middle of a superframe.
std::vector<uint8_t> voiceBits(const DStarTxHeader &tx, uint64_t firstFrame, size_t frames) {
    std::vector<uint8_t> bits(frames * DSTAR_VOICE_FRAME_BITS);
    for (size_t i = 0; i < frames; ++i) {
        uint8_t ambe[DSTAR_AMBE_BYTES];
        std::memcpy(ambe, DSTAR_NULL_AMBE, sizeof ambe);
        // The tag wraps: frame 256 has the same byte as frame 0.
        ambe[0] = static_cast<uint8_t>((firstFrame + i) & 0xFF);
        EXPECT_EQ(0, dstar_buildTxFrameBits(&tx, firstFrame + i, ambe,
                                            bits.data() + i * DSTAR_VOICE_FRAME_BITS, nullptr));
    }
    return bits;
}

std::vector<uint8_t> transmissionBits(const DStarTxHeader &tx, size_t frames, bool end) {
    // Sized for the longest result; the length reported by the library then trims it.
    std::vector<uint8_t> bits(tx.preambleBits + DSTAR_HEADER_STREAM_BITS);
    size_t length = 0;
    EXPECT_EQ(0, dstar_buildHeaderBits(tx.sealedHeader, tx.preambleBits, bits.data(), bits.size(),
                                       &length));
    bits.resize(length);
    // Numbering starts at 0, so the first frame after the header is a sync frame.
    std::vector<uint8_t> voice = voiceBits(tx, 0, frames);
    bits.insert(bits.end(), voice.begin(), voice.end());
    // Callers pass false to append voice bits of their own right after the header.
    if (end) {
        uint8_t pattern[DSTAR_END_PATTERN_BITS];
        dstar_buildEndPattern(pattern);
        bits.insert(bits.end(), pattern, pattern + sizeof pattern);
    }
    return bits;
}

std::vector<float> modulate(const std::vector<uint8_t> &bits, bool invert, size_t pad) {
    GMSK_MOD *mod = gmskMod_create();
    mod->invert = invert ? 1 : 0;
    // The samples after the last symbol are the tail, filled below by feeding zeros into the pulse
    // filter. Without them the last bits would be cut off before their pulse is complete.
    std::vector<float> samples(bits.size() * GMSK_SAMPLES_PER_SYMBOL + pad, 0.0f);
    for (size_t i = 0; i < bits.size(); ++i)
        gmskMod_symbol(mod, bits[i], samples.data() + i * GMSK_SAMPLES_PER_SYMBOL,
                       GMSK_SAMPLES_PER_SYMBOL);
    // The pulse of the last bit peaks a bit period after its input: flush the shaper.
    for (size_t i = bits.size() * GMSK_SAMPLES_PER_SYMBOL; i < samples.size(); ++i)
        samples[i] = firFilter_process(mod->pulse, 0.0f);
    gmskMod_destroy(mod);
    return samples;
}

// Adds the flag itself, which counts correctly because a valid frame sets it to 1.
size_t RxLog::voiceFrames() const {
    size_t n = 0;
    for (const Logged &l : entries)
        n += l.events.voiceValid;
    return n;
}

std::vector<DStarSyncEvent> RxLog::syncEvents() const {
    std::vector<DStarSyncEvent> out;
    for (const Logged &l : entries) {
        if (l.events.syncEventValid)
            out.push_back(l.events.syncEvent);
    }
    return out;
}

std::vector<std::string> RxLog::messages() const {
    std::vector<std::string> out;
    for (const Logged &l : entries) {
        if (l.events.messageValid)
            out.emplace_back(l.events.message);
    }
    return out;
}

std::vector<std::string> RxLog::headers(bool fromSlowData) const {
    std::vector<std::string> out;
    for (const Logged &l : entries) {
        // A slow-data header completes on a voice frame; the radio header never does.
        if (l.events.headerValid && (l.events.voiceValid != 0) == fromSlowData)
            out.push_back(headerText(l.events.header));
    }
    return out;
}

size_t RxLog::ends() const {
    size_t n = 0;
    for (const Logged &l : entries)
        n += l.events.end;
    return n;
}

// The fields are not null-terminated, so each precision limits the read to its 8 or 4 bytes: 3
// flag bytes, four callsigns from offsets 3, 11, 19 and 27, and the suffix at 35, 39 bytes in
// total. The text is 85 characters for full fields, well within the buffer.
std::string headerText(const uint8_t *h) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "flags=%02X,%02X,%02X rpt2='%.8s' rpt1='%.8s' ur='%.8s' my='%.8s' sfx='%.4s'",
                  h[0], h[1], h[2], reinterpret_cast<const char *>(h + 3),
                  reinterpret_cast<const char *>(h + 11), reinterpret_cast<const char *>(h + 19),
                  reinterpret_cast<const char *>(h + 27), reinterpret_cast<const char *>(h + 35));
    return text;
}

static bool anyEvent(const DStarRxEvents &e) {
    return e.headerValid || e.voiceValid || e.syncEventValid || e.messageValid || e.end;
}

// The bit counter advances on refused and silent bits too, so a logged index is the zero-based
// position in the input. The events are read only after a result of 0.
static void feedOne(DStarCodec &codec, RxLog &log, int bit) {
    DStarRxEvents events;
    if (dstarCodec_rxBit(&codec, static_cast<unsigned>(bit), &events) != 0)
        log.failures++;
    else if (anyEvent(events))
        log.entries.push_back({log.bits, events});
    log.bits++;
}

// The log is new for each call but the codec is not: indices restart at 0 while the receive state
// carries on.
RxLog feedBits(DStarCodec &codec, const std::vector<uint8_t> &bits) {
    RxLog log;
    for (uint8_t bit : bits)
        feedOne(codec, log, bit);
    return log;
}

// A new demodulator serves each call, so a signal split over two calls would lose its bit timing;
// pass it whole.
RxLog feedSamples(DStarCodec &codec, const std::vector<float> &samples, bool invert) {
    RxLog log;
    GMSK_DEMOD *demod = gmskDemod_create();
    for (float x : samples) {
        const int bit = gmskDemod_sample(demod, invert ? -x : x);
        if (bit != GMSK_NO_BIT)
            feedOne(codec, log, bit);
    }
    gmskDemod_destroy(demod);
    return log;
}

RxLog feedChain(DStarCodec &codec, const DStarRxChainConfig &config,
                const std::vector<float> &samples, bool invert) {
    RxLog log;
    DStarRxChain *chain = dstarRxChain_create(&config);
    EXPECT_NE(nullptr, chain);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // hence the explicit return.
    if (!chain)
        return log;
    for (float x : samples) {
        DStarRxEvents events;
        const int result = dstarRxChain_process(chain, &codec, invert ? -x : x, &events);
        // No bit was decided for this sample, so the counter must stay where it is. Any other
        // result, including an error, stands for one bit.
        if (result == 0)
            continue;
        if (result < 0)
            log.failures++;
        else if (anyEvent(events))
            log.entries.push_back({log.bits, events});
        log.bits++;
    }
    dstarRxChain_destroy(chain);
    return log;
}

// The added 1 gives seed 0 the state 1; from state 0 the generator would produce zeros for ever.
Noise::Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}

double Noise::uniform() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor is 1 /
    // 2^53. A shifted value of 2^52 gives 0.5, and 1 is never reached.
    return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
}

// Each value uses twelve draws, so mixing in calls to uniform() changes all the values that
// follow.
double Noise::gaussian() {
    double sum = -6.0;
    for (int i = 0; i < 12; ++i)
        sum += uniform();
    return sum;
}

// The generator is local, so equal seeds give equal noise however often or in whatever order tests
// run.
std::vector<float> addNoise(const std::vector<float> &samples, double sigma, uint64_t seed) {
    Noise noise(seed);
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<float>(samples[i] + sigma * noise.gaussian());
    return out;
}

// The setters come after init, which would otherwise put the defaults back over them.
void initCodec(DStarCodec &codec, bool lateEntry) {
    dstarCodec_init(&codec);
    const DStarRxSyncPolicy policy{
        .maxErrors = 2, .missLimit = 3, .realignEnabled = 1, .realignBits = 24};
    EXPECT_EQ(0, dstarCodec_setRxSyncPolicy(&codec, &policy));
    EXPECT_EQ(0, dstarCodec_setLateEntry(&codec, lateEntry));
}

} // namespace codec_support
