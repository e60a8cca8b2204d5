// Receive chain: the plain configuration is the GMSK demodulator and codec bit for bit;
// the improved chain decodes whole transmissions with either filter, finds radio headers the
// plain chain loses, starts afresh after a reset, and picks nothing out of ten minutes of
// noise or silence.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/rx_chain.h"

using namespace codec_support;

namespace {

const char RF_HEADER[] =
    "flags=40,00,00 rpt2='N0RPT  G' rpt1='N0RPT  B' ur='CQCQCQ  ' my='N0CALL  ' sfx='ABCD'";
const char MESSAGE[] = "Hello from the tests";
constexpr size_t FRAMES = 63; // message, header, message superframes

const DStarTxHeader &tx() {
    static const DStarTxHeader header = txHeader(Station{});
    return header;
}

// A transmission as the receiver delivers it: the service transmits inverted.
std::vector<float> received(const std::vector<uint8_t> &bits) {
    std::vector<float> samples = modulate(bits, true);
    for (float &x : samples)
        x = -x;
    return samples;
}

void expectSameLog(const RxLog &a, const RxLog &b, const char *what) {
    EXPECT_EQ(a.bits, b.bits) << what;
    EXPECT_EQ(a.failures, b.failures) << what;
    ASSERT_EQ(a.entries.size(), b.entries.size()) << what;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].bit, b.entries[i].bit) << what << ", entry " << i;
        EXPECT_EQ(0, std::memcmp(&a.entries[i].events, &b.entries[i].events, sizeof(DStarRxEvents)))
            << what << ", entry " << i;
    }
}

TEST(RxChain, PlainConfigurationIsThePlainChainBitForBit) {
    const std::vector<float> clean = received(transmissionBits(tx(), FRAMES));
    // clang-format off
    const struct { double sigma; const char *why; } cases[] = {
        {0.0, "clean"},
        {0.3, "moderate noise: some bit errors"},
        {0.9, "heavy noise: header lost, syncs missed"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<float> samples = addNoise(clean, c.sigma, 11);
        DStarCodec direct, chained;
        initCodec(direct, true);
        initCodec(chained, true);
        expectSameLog(feedSamples(direct, samples, false),
                      feedChain(chained, DSTAR_RX_CHAIN_PLAIN, samples, false), c.why);
    }
}

TEST(RxChain, ImprovedChainDecodesWholeTransmissions) {
    const std::vector<float> clean = received(transmissionBits(tx(), FRAMES));
    // clang-format off
    const struct {
        DStarRxChainConfig config;
        double sigma;
        const char *why;
    } cases[] = {
        {DSTAR_RX_CHAIN_IMPROVED,          0.0,  "improved chain, clean"},
        {DSTAR_RX_CHAIN_IMPROVED,          0.25, "improved chain, noise"},
        {{DSTAR_RX_FRONT_MATCHED, 1, 1, 1}, 0.0,  "matched filter, clean"},
        {{DSTAR_RX_FRONT_LOWPASS, 0, 1, 1}, 0.0,  "low-pass without the soft search, clean"},
    };
    // clang-format on
    for (const auto &c : cases) {
        DStarCodec codec;
        initCodec(codec);
        const RxLog log = feedChain(codec, c.config, addNoise(clean, c.sigma, 5), false);
        EXPECT_EQ(0, log.failures) << c.why;
        EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(false)) << c.why;
        EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(true)) << c.why;
        EXPECT_EQ(std::vector<std::string>(2, MESSAGE), log.messages()) << c.why;
        EXPECT_EQ(FRAMES, log.voiceFrames()) << c.why;
        size_t exact = 0;
        for (const DStarSyncEvent &e : log.syncEvents())
            exact += e.kind == DSTAR_SYNC_EXACT;
        EXPECT_EQ(3u, exact) << c.why << ": one sync per superframe, all found";
        EXPECT_EQ(1u, log.ends()) << c.why;
    }
}

// Radio headers whose sync the exact-match search cannot take: wrong sync bits, or a false sync
// in the preamble that keeps the decoder collecting while the real header goes by.
TEST(RxChain, ImprovedChainFindsRadioHeadersThePlainChainLoses) {
    const size_t preamble = tx().preambleBits;
    // clang-format off
    const struct {
        size_t flipped[2]; // bit indexes to flip (0: none)
        bool decoy;
        const char *why;
    } cases[] = {
        {{preamble + 2, preamble + 9}, false, "two wrong frame-sync bits"},
        {{0, 0}, true, "a copy of the frame sync 300 bits early"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES);
        for (size_t i : c.flipped) {
            if (i)
                bits[i] ^= 1;
        }
        if (c.decoy)
            std::memcpy(&bits[preamble - 300], DSTAR_HEADER_FRAME_SYNC, DSTAR_HEADER_SYNC_BITS);
        const std::vector<float> samples = received(bits);
        DStarCodec plain, improved;
        initCodec(plain);
        initCodec(improved);
        EXPECT_TRUE(feedChain(plain, DSTAR_RX_CHAIN_PLAIN, samples, false).headers(false).empty())
            << c.why;
        const RxLog log = feedChain(improved, DSTAR_RX_CHAIN_IMPROVED, samples, false);
        EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(false)) << c.why;
        EXPECT_EQ(FRAMES, log.voiceFrames()) << c.why << ": voice follows the found header";
    }
}

// The message's slow-data quality: no weak bit on a clean signal; weak bits where the slow data of
// one message frame is received faintly (the message still decodes); nothing to say for the
// plain front end.
TEST(RxChain, SlowDataQualityMarksFaintMessageBits) {
    const size_t frame3 = tx().preambleBits + DSTAR_HEADER_STREAM_BITS + 3 * DSTAR_VOICE_FRAME_BITS;
    // clang-format off
    const struct {
        DStarRxChainConfig config;
        float slowDataScale; // of frame 3's slow-data samples
        float spike;         // written over one preamble sample (0: none)
        bool weakExpected;
        const char *why;
    } cases[] = {
        {DSTAR_RX_CHAIN_IMPROVED, 1.0f, 0.0f,          false, "clean signal: every bit strong"},
        {DSTAR_RX_CHAIN_IMPROVED, 0.1f, 0.0f,          true,  "frame 3's slow data at a tenth of the level"},
        {DSTAR_RX_CHAIN_PLAIN,     0.1f, 0.0f,          false, "the plain demodulator has no reliabilities"},
        {DSTAR_RX_CHAIN_IMPROVED, 0.1f, std::nanf(""), true,  "a NaN sample long before: faint bits still found"},
        {DSTAR_RX_CHAIN_IMPROVED, 0.1f, INFINITY,      true,  "an infinite sample long before: faint bits still found"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<float> samples = received(transmissionBits(tx(), FRAMES));
        if (c.spike != 0.0f)
            samples[100] = c.spike;
        for (size_t i = (frame3 + DSTAR_AMBE_BITS + 1) * 5; i < (frame3 + 95) * 5; ++i)
            samples[i] *= c.slowDataScale;
        DStarCodec codec;
        initCodec(codec);
        DStarRxChain *chain = dstarRxChain_create(&c.config);
        ASSERT_NE(nullptr, chain);
        std::vector<uint32_t> weak, slow;
        for (float x : samples) {
            DStarRxEvents events;
            if (dstarRxChain_process(chain, &codec, x, &events) != 1 || !events.messageValid)
                continue;
            EXPECT_STREQ(MESSAGE, events.message) << c.why;
            uint32_t w = 0, n = 0;
            dstarRxChain_slowDataQuality(chain, &w, &n);
            weak.push_back(w);
            slow.push_back(n);
        }
        dstarRxChain_destroy(chain);
        ASSERT_EQ(2u, weak.size()) << c.why << ": two message superframes";
        EXPECT_EQ(c.weakExpected, weak[0] > 0) << c.why << ": " << weak[0] << " weak bits";
        EXPECT_LT(weak[0], 24u) << c.why << ": only frame 3's slow data";
        EXPECT_EQ(0u, weak[1]) << c.why << ": the second message superframe is clean";
        // The message completes with the 8th frame's last bit: 8 frames of 24 slow-data bits.
        EXPECT_EQ(c.config.front == DSTAR_RX_FRONT_PLAIN ? 0u : 8u * 24, slow[0]) << c.why;
    }
}

// A transmission joined late: the message of the replayed superframe has no reliabilities to
// report, the next one's are counted again.
TEST(RxChain, SlowDataQualityIsUnknownForReplayedFrames) {
    std::vector<uint8_t> bits(3000, 0);
    const std::vector<uint8_t> voice = voiceBits(tx(), 0, 105);
    bits.insert(bits.end(), voice.begin(), voice.end());
    const std::vector<float> samples = received(bits);
    DStarCodec codec;
    initCodec(codec, true);
    DStarRxChain *chain = dstarRxChain_create(nullptr);
    ASSERT_NE(nullptr, chain);
    std::vector<uint32_t> slow;
    for (float x : samples) {
        DStarRxEvents events;
        if (dstarRxChain_process(chain, &codec, x, &events) == 1 && events.messageValid) {
            uint32_t w = 0, n = 0;
            dstarRxChain_slowDataQuality(chain, &w, &n);
            slow.push_back(n);
            EXPECT_EQ(0u, w);
        }
    }
    dstarRxChain_destroy(chain);
    EXPECT_EQ((std::vector<uint32_t>{0, 8 * 24, 8 * 24}), slow)
        << "superframes 0 (replayed), 2 and 4 carry the message";
}

TEST(RxChain, ResetStartsAfresh) {
    const std::vector<float> whole = received(transmissionBits(tx(), FRAMES));
    DStarCodec fresh;
    initCodec(fresh);
    const RxLog expected = feedChain(fresh, DSTAR_RX_CHAIN_IMPROVED, whole, false);

    DStarCodec codec;
    initCodec(codec);
    DStarRxChain *chain = dstarRxChain_create(nullptr);
    ASSERT_NE(nullptr, chain);
    DStarRxEvents events;
    // Stop in the middle of the coded header, with candidates pending and the filter full.
    for (size_t i = 0; i < (tx().preambleBits + 300) * 5 + 1; ++i) // odd: half a filter pair
        dstarRxChain_process(chain, &codec, whole[i] * 0.7f, &events);
    dstarRxChain_reset(chain);
    dstarCodec_rxReset(&codec);
    RxLog log;
    for (float x : whole) {
        const int result = dstarRxChain_process(chain, &codec, x, &events);
        if (result == 1 && (events.headerValid || events.voiceValid || events.syncEventValid ||
                            events.messageValid || events.end))
            log.entries.push_back({log.bits, events});
        log.bits += result == 1;
    }
    dstarRxChain_destroy(chain);
    expectSameLog(expected, log, "after a reset");
}

// While idle the front end runs and the codec waits: nothing is decoded, and the chain decodes the
// next transmission from its start.
TEST(RxChain, IdleRunsTheFrontEndOnly) {
    const std::vector<float> whole = received(transmissionBits(tx(), FRAMES));
    for (const DStarRxChainConfig &config : {DSTAR_RX_CHAIN_IMPROVED, DSTAR_RX_CHAIN_PLAIN}) {
        DStarCodec codec;
        initCodec(codec);
        DStarRxChain *chain = dstarRxChain_create(&config);
        ASSERT_NE(nullptr, chain);
        for (float x : whole)
            dstarRxChain_idle(chain, x);
        EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, codec.rx.state);
        EXPECT_EQ(0u, codec.rx.syncWindowLength) << "the codec saw no bit";
        size_t headers = 0, frames = 0;
        for (float x : whole) {
            DStarRxEvents events;
            if (dstarRxChain_process(chain, &codec, x, &events) == 1) {
                headers += events.headerValid && !events.voiceValid;
                frames += events.voiceValid;
            }
        }
        EXPECT_EQ(1u, headers);
        EXPECT_EQ(FRAMES, frames);
        dstarRxChain_idle(nullptr, 0.5f);
        dstarRxChain_destroy(chain);
    }
}

TEST(RxChain, RefusesBadConfigurationsAndArguments) {
    // clang-format off
    const DStarRxChainConfig bad[] = {
        {3,                      1, 0, 0},
        {DSTAR_RX_FRONT_LOWPASS, 2, 0, 0},
        {DSTAR_RX_FRONT_LOWPASS, 1, 2, 0},
        {DSTAR_RX_FRONT_PLAIN,   0, 1, 0}, // no filtered samples to track the offset on
        {DSTAR_RX_FRONT_LOWPASS, 1, 1, 2},
    };
    // clang-format on
    for (const DStarRxChainConfig &c : bad)
        EXPECT_EQ(nullptr, dstarRxChain_create(&c));
    DStarRxChain *chain = dstarRxChain_create(nullptr);
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(DSTAR_RX_FRONT_LOWPASS, chain->config.front) << "null gives the improved chain";
    EXPECT_EQ(1, chain->config.softHeader);
    DStarCodec codec;
    initCodec(codec);
    DStarRxEvents events;
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRxChain_process(nullptr, &codec, 0.1f, &events));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRxChain_process(chain, nullptr, 0.1f, &events));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRxChain_process(chain, &codec, 0.1f, nullptr));
    dstarRxChain_destroy(chain);
    dstarRxChain_destroy(nullptr);
}

// Nothing at all may come out of ten minutes of noise or silence, late entry on.
TEST(RxChain, NoFalsePickUpOnTenMinutesOfNoiseOrSilence) {
    constexpr size_t TEN_MINUTES = 24000 * 600;
    // clang-format off
    const struct { double sigma; uint64_t seed; const char *why; } cases[] = {
        {0.3, 99, "Gaussian noise at the signal's level"},
        {1.0, 7,  "loud Gaussian noise"},
        {0.0, 0,  "silence"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<float> samples =
            addNoise(std::vector<float>(TEN_MINUTES, 0.0f), c.sigma, c.seed);
        DStarCodec codec;
        initCodec(codec, true);
        const RxLog log = feedChain(codec, DSTAR_RX_CHAIN_IMPROVED, samples, false);
        EXPECT_GT(log.bits, 4800u * 600 * 99 / 100) << c.why << ": the chain ran throughout";
        EXPECT_EQ(0, log.failures) << c.why;
        EXPECT_TRUE(log.entries.empty()) << c.why << ": " << log.entries.size() << " events";
    }
}

} // namespace

namespace {

// An inverted signal decoded by a back end fed from the normal signal's front end, with each bit
// flipped and each value negated (as dstar-decode runs both polarities on one front end).
RxLog feedSharedInverted(DStarCodec &codec, const std::vector<float> &samples) {
    RxLog log;
    DStarRxChain *front = dstarRxChain_create(nullptr);
    DStarRxChain *back = dstarRxChain_create(nullptr);
    EXPECT_TRUE(front && back);
    EXPECT_EQ(0, dstarRxChain_prepareCodec(back, &codec));
    for (float x : samples) {
        float value = 0.0f;
        const int bit =
            dstarRxChain_frontEnd(front, x, codec.rx.state != DSTAR_RX_HEADER_SEARCH, &value);
        if (bit == GMSK_NO_BIT)
            continue;
        DStarRxEvents events;
        const int result = dstarRxChain_takeBit(back, &codec, bit ^ 1, -value, &events);
        if (result < 0)
            log.failures++;
        else if (events.headerValid || events.voiceValid || events.messageValid || events.end)
            log.entries.push_back({log.bits, events});
        log.bits++;
    }
    dstarRxChain_destroy(front);
    dstarRxChain_destroy(back);
    return log;
}

} // namespace

TEST(RxChain, OneFrontEndServesTheInvertedBackEnd) {
    std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES);
    const std::vector<float> clean = received(bits);
    // Two wrong frame-sync bits: only the soft search, which needs the values, finds the header.
    bits[tx().preambleBits + 2] ^= 1;
    bits[tx().preambleBits + 9] ^= 1;
    const std::vector<float> brokenSync = received(bits);
    // clang-format off
    const struct { bool broken; double offset; double sigma; const char *why; } cases[] = {
        {false, 0.0,  0.0,  "clean"},
        {false, 0.7,  0.0,  "offset of most of the level"},
        {false, -0.4, 0.25, "offset and noise"},
        {true,  0.3,  0.1,  "header sync with two wrong bits: the soft search's values"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<float> inverted = addNoise(c.broken ? brokenSync : clean, c.sigma, 17);
        for (float &x : inverted)
            x = static_cast<float>(-x + c.offset);
        DStarCodec own, shared;
        initCodec(own);
        initCodec(shared);
        ASSERT_EQ(0, dstarCodec_setRxEndPolicy(&own, DSTAR_RX_END_MAX_ERRORS, true));
        // The inverted signal negated again through a chain of its own ...
        std::vector<float> negated = inverted;
        for (float &x : negated)
            x = -x;
        const RxLog expected = feedChain(own, DSTAR_RX_CHAIN_IMPROVED, negated, false);
        // ... and through the back end of a front end that sees it as it is.
        const RxLog got = feedSharedInverted(shared, inverted);
        EXPECT_EQ(std::vector<std::string>{RF_HEADER}, got.headers(false)) << c.why;
        EXPECT_EQ(expected.headers(false), got.headers(false)) << c.why;
        EXPECT_EQ(expected.messages(), got.messages()) << c.why;
        EXPECT_EQ(expected.voiceFrames(), got.voiceFrames()) << c.why;
        EXPECT_EQ(FRAMES, got.voiceFrames()) << c.why;
        EXPECT_EQ(1u, got.ends()) << c.why;
    }
}
