// End of a transmission: the end pattern with up to the accepted number of wrong bits ends it,
// one more does not, and ten minutes of noisy voice frames never end one falsely; with voice held
// after a missed sync, the frames heard after the last good sync are not passed on when the
// transmission is lost, and come late but complete and in order when a sync confirms them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/rx_chain.h"

using namespace codec_support;

namespace {

const DStarTxHeader &tx() {
    static const DStarTxHeader header = txHeader(Station{}, 64);
    return header;
}

size_t voiceStart() {
    return tx().preambleBits + DSTAR_HEADER_STREAM_BITS;
}

void initTolerant(DStarCodec &codec, uint8_t endMaxErrors, bool hold) {
    initCodec(codec);
    ASSERT_EQ(0, dstarCodec_setRxEndPolicy(&codec, endMaxErrors, hold));
}

TEST(RxEnd, EndPatternWithWrongBitsUpToTheLimit) {
    constexpr size_t FRAMES = 30; // the end falls inside a superframe
    // clang-format off
    const struct { uint8_t maxErrors; size_t wrong; size_t ends; const char *why; } cases[] = {
        {0,                       0, 1, "exact pattern, exact matching"},
        {0,                       1, 0, "one wrong bit, exact matching"},
        {DSTAR_RX_END_MAX_ERRORS, 0, 1, "exact pattern, tolerant"},
        {DSTAR_RX_END_MAX_ERRORS, 1, 1, "one wrong bit"},
        {DSTAR_RX_END_MAX_ERRORS, DSTAR_RX_END_MAX_ERRORS,     1, "as many wrong bits as accepted"},
        {DSTAR_RX_END_MAX_ERRORS, DSTAR_RX_END_MAX_ERRORS + 1, 0, "one wrong bit too many"},
        {DSTAR_RX_END_MAX_ERRORS, 20, 0, "a pattern mostly wrong"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES, true);
        const size_t end = voiceStart() + FRAMES * DSTAR_VOICE_FRAME_BITS;
        for (size_t i = 0; i < c.wrong; ++i)
            bits[end + (i * 7) % DSTAR_END_PATTERN_BITS] ^= 1; // spread over the pattern
        DStarCodec codec;
        initTolerant(codec, c.maxErrors, false);
        const RxLog log = feedBits(codec, bits);
        EXPECT_EQ(c.ends, log.ends()) << c.why;
        EXPECT_EQ(FRAMES, log.voiceFrames()) << c.why;
    }
    DStarCodec codec;
    initCodec(codec);
    EXPECT_EQ(DSTAR_ERR_RANGE,
              dstarCodec_setRxEndPolicy(&codec, DSTAR_END_MAX_ERRORS_LIMIT + 1, false));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_setRxEndPolicy(nullptr, 0, false));
}

// Ten minutes of voice frames with random AMBE bits, 3 % of them wrong, every superframe sync
// intact: no frame slot comes within the accepted distance of the end pattern.
TEST(RxEnd, TenMinutesOfNoisyVoiceGiveNoFalseEnd) {
    constexpr size_t FRAMES = 10 * 60 * 50;
    std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES, false);
    Noise random(2024);
    size_t closest = DSTAR_END_PATTERN_BITS;
    for (size_t f = 0; f < FRAMES; ++f) {
        uint8_t *frame = bits.data() + voiceStart() + f * DSTAR_VOICE_FRAME_BITS;
        for (size_t i = 0; i < DSTAR_AMBE_BITS; ++i) {
            frame[i] = random.uniform() < 0.5 ? 1 : 0;
            if (random.uniform() < 0.03)
                frame[i] ^= 1;
        }
        closest = std::min<size_t>(closest, dstar_endDistance(frame));
    }
    std::printf("closest frame start to the end pattern: %zu bits\n", closest);
    EXPECT_GT(closest, static_cast<size_t>(DSTAR_RX_END_MAX_ERRORS) + 2) << "margin of the limit";
    DStarCodec codec;
    initTolerant(codec, DSTAR_RX_END_MAX_ERRORS, true);
    const RxLog log = feedBits(codec, bits);
    EXPECT_EQ(0u, log.ends());
    EXPECT_EQ(FRAMES, log.voiceFrames());
}

std::vector<uint8_t> randomBits(size_t n, uint64_t seed) {
    Noise random(seed);
    std::vector<uint8_t> bits(n);
    for (uint8_t &b : bits)
        b = random.uniform() < 0.5 ? 1 : 0;
    return bits;
}

// Frame numbers (AMBE byte 0) of the voice frames passed on, in order.
std::vector<int> framesPassedOn(const RxLog &log) {
    std::vector<int> out;
    for (const Logged &l : log.entries) {
        if (l.events.voiceValid)
            out.push_back(l.events.ambe[0]);
    }
    return out;
}

TEST(RxEnd, VoiceAfterAMissedSyncWaitsForTheNextSync) {
    constexpr size_t FRAMES = 63; // three whole superframes
    // clang-format off
    const struct {
        bool hold;
        bool endPattern;
        size_t brokenSync;   // superframe whose sync is made unrecognisable (0: none)
        size_t expectedFrames;
        size_t expectedLate; // frames held and passed on later
        const char *why;
    } cases[] = {
        {false, false, 0, 63 + 42, 0,  "no end, not held: two superframes of noise passed on"},
        {true,  false, 0, 63,      0,  "no end, held: the over stops at the last good sync"},
        {true,  true,  0, 63,      0,  "end pattern: nothing held"},
        {true,  true,  1, 63,      22, "a missed sync mid-over: its superframe comes late"},
        {false, true,  1, 63,      0,  "a missed sync mid-over, not held: passed on at once"},
        {true,  true,  2, 63,      21, "the last sync missed: the end pattern confirms its frames"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES, c.endPattern);
        if (c.brokenSync) {
            uint8_t *sync = bits.data() + voiceStart() +
                            c.brokenSync * DSTAR_SUPERFRAME_FRAMES * DSTAR_VOICE_FRAME_BITS +
                            DSTAR_AMBE_BITS;
            for (size_t i = 0; i < DSTAR_VOICE_SYNC_BITS; i += 2)
                sync[i] ^= 1;
        }
        const std::vector<uint8_t> noise = randomBits(6000, 77);
        bits.insert(bits.end(), noise.begin(), noise.end());
        DStarCodec codec;
        initTolerant(codec, c.endPattern ? DSTAR_RX_END_MAX_ERRORS : 0, c.hold);
        const RxLog log = feedBits(codec, bits);
        const std::vector<int> frames = framesPassedOn(log);
        EXPECT_EQ(c.expectedFrames, frames.size()) << c.why;
        size_t late = 0;
        for (const Logged &l : log.entries)
            late += l.events.voiceValid && l.events.voiceLate;
        EXPECT_EQ(c.expectedLate, late) << c.why;
        for (size_t i = 0; i < std::min<size_t>(FRAMES, frames.size()); ++i)
            ASSERT_EQ(static_cast<int>(i), frames[i]) << c.why << ": frame " << i << " in order";
        EXPECT_EQ(1u, log.ends()) << c.why;
        size_t lastFrame = 0, end = 0;
        for (const Logged &l : log.entries) {
            if (l.events.voiceValid)
                lastFrame = l.bit;
            if (l.events.end)
                end = l.bit;
        }
        if (c.endPattern) {
            EXPECT_GT(end, lastFrame) << c.why << ": the end comes after every frame";
        }
    }
}

// The slow-data header copy completes on a voice frame; on a held frame it comes out with that
// frame, so a header without a frame stays the mark of a radio header (the engine and dstar-decode
// start a new over on one). Frames from `suspectFrom` on are cut as suspect until the next sync.
TEST(RxEnd, SlowDataHeaderOnAHeldFrameComesWithIt) {
    const std::vector<uint8_t> bits = transmissionBits(tx(), 63, true);
    // clang-format off
    const struct { bool hold; size_t suspectFrom; bool late; const char *why; } cases[] = {
        {false, 0,  false, "nothing held"},
        {true,  0,  false, "held voice on, no suspect frame"},
        {true,  22, true,  "the header's superframe held from its first voice frame"},
        {false, 22, false, "a suspect frame, not held"},
    };
    // clang-format on
    int slowHeaderFrame = -1; // the frame the header copy completes on, from the first case
    for (const auto &c : cases) {
        DStarCodec codec;
        initTolerant(codec, DSTAR_RX_END_MAX_ERRORS, c.hold);
        const size_t from = voiceStart() + c.suspectFrom * DSTAR_VOICE_FRAME_BITS;
        const size_t to = from + DSTAR_VOICE_FRAME_BITS;
        std::vector<Logged> entries;
        for (size_t i = 0; i < bits.size() + 200; ++i) {
            codec.frameSuspect = c.suspectFrom && i >= from && i < to;
            DStarRxEvents events;
            ASSERT_EQ(DSTAR_OK, dstarCodec_rxBit(&codec, i < bits.size() ? bits[i] : 0, &events));
            if (events.headerValid)
                entries.push_back({i, events});
        }
        ASSERT_EQ(2u, entries.size()) << c.why << ": the radio header and its slow-data copy";
        EXPECT_EQ(0, entries[0].events.voiceValid) << c.why << ": the radio header";
        const DStarRxEvents &copy = entries[1].events;
        ASSERT_EQ(1, copy.voiceValid) << c.why << ": the copy with a frame";
        EXPECT_EQ(c.late, copy.voiceLate != 0) << c.why;
        EXPECT_EQ(0, std::memcmp(entries[0].events.header, copy.header, DSTAR_HEADER_DATA_BYTES))
            << c.why;
        if (slowHeaderFrame < 0)
            slowHeaderFrame = copy.ambe[0];
        EXPECT_EQ(slowHeaderFrame, copy.ambe[0]) << c.why << ": on the same frame";
    }
    EXPECT_GT(slowHeaderFrame, 22) << "the copy completes behind the suspect frame";
    EXPECT_LT(slowHeaderFrame, 42) << "and before the sync that confirms the held frames";
}

} // namespace

namespace {

// Samples of a transmission of `frames` voice frames without its end pattern, as a receiver
// delivers them, followed by `after` samples of noise of deviation afterSigma (0: silence).
std::vector<float> cutOff(size_t frames, size_t after, double afterSigma, uint64_t seed) {
    std::vector<float> samples = modulate(transmissionBits(tx(), frames, false), true);
    for (float &x : samples)
        x = -x;
    samples = addNoise(samples, 0.05, seed);
    std::vector<float> tail = addNoise(std::vector<float>(after, 0.0f), afterSigma, seed + 1);
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

} // namespace

// The signal stops without its end pattern, in the middle of a superframe or at its end: the
// improved chain passes on the frames sent (+- 1), not the noise up to the next missed sync.
TEST(RxEnd, ImprovedChainPassesOnNoNoiseAfterALostEnd) {
    // clang-format off
    const struct { size_t frames; double afterSigma; const char *why; } cases[] = {
        {50, 0.3, "stops 8 frames into a superframe, noise after"},
        {50, 0.0, "stops 8 frames into a superframe, silence after"},
        {62, 0.3, "stops one frame before a superframe ends"},
        {63, 0.3, "stops at a superframe's end"},
        {30, 0.6, "stops 9 frames into the second superframe, strong noise after"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<float> samples = cutOff(c.frames, 24000 * 2, c.afterSigma, 5);
        DStarCodec codec;
        initCodec(codec);
        DStarRxChain *chain = dstarRxChain_create(nullptr);
        ASSERT_NE(nullptr, chain);
        ASSERT_EQ(0, dstarRxChain_prepareCodec(chain, &codec));
        size_t frames = 0, ends = 0;
        for (float x : samples) {
            DStarRxEvents events;
            if (dstarRxChain_process(chain, &codec, x, &events) != 1)
                continue;
            frames += events.voiceValid;
            ends += events.end;
        }
        dstarRxChain_destroy(chain);
        EXPECT_NEAR(static_cast<double>(c.frames), static_cast<double>(frames), 1.0) << c.why;
        EXPECT_EQ(1u, ends) << c.why << ": the over is lost at the third missed sync";
    }
}
