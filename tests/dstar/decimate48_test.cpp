// 48 kHz -> 24 kHz decimator of the recording tools: pass band, the band that would fold back,
// the phase carried across calls of any size, reset, and absent arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/dstar/random_splits.h"
#include "waveform/dstar/decimate48.h"

namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<float> tone48k(double hz, size_t count) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2.0 * PI * hz * static_cast<double>(i) / 48000.0));
    return x;
}

// The whole signal in blocks of `block` samples through one decimator.
std::vector<float> decimate(const std::vector<float> &in, size_t block) {
    DStarDecimate48 d;
    dstarDecimate48_reset(&d);
    std::vector<float> out;
    std::vector<float> part(block / 2 + 1);
    for (size_t pos = 0; pos < in.size(); pos += block) {
        const size_t n = std::min(block, in.size() - pos);
        const size_t written = dstarDecimate48_process(&d, in.data() + pos, n, part.data());
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return out;
}

// Level in dB (re 0.5) of the component at `hz` in 24 kHz samples, past the filter's start-up.
double levelDb(const std::vector<float> &x, double hz) {
    const size_t from = 96; // well past the 47 taps; leaves a whole number of 1 kHz periods
    double re = 0.0;
    double im = 0.0;
    for (size_t i = from; i < x.size(); ++i) {
        re += x[i] * std::cos(2.0 * PI * hz * static_cast<double>(i) / 24000.0);
        im += x[i] * std::sin(2.0 * PI * hz * static_cast<double>(i) / 24000.0);
    }
    const double amplitude =
        2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size() - from);
    return 20.0 * std::log10(amplitude / 0.5);
}

TEST(DstarDecimate48, PassBandAndFoldBack) {
    const struct {
        double hz;        // input tone at 48 kHz
        double seenAt;    // where it lands at 24 kHz (folded back above 12 kHz)
        double low, high; // accepted level range in dB
        const char *why;
    } cases[] = {
        {1000.0, 1000.0, -0.01, 0.01, "speech band"},
        {6000.0, 6000.0, -0.01, 0.01, "flat to 6 kHz"},
        {8000.0, 8000.0, -1.2, -1.0, "-1.1 dB at 8 kHz"},
        {12100.0, 11900.0, -200.0, -71.0, "worst of the fold-back band, 12.1 kHz"},
        {13000.0, 11000.0, -200.0, -71.0, "13 kHz"},
        {20000.0, 4000.0, -200.0, -71.0, "20 kHz would land in the speech band"},
    };
    for (const auto &c : cases) {
        const std::vector<float> out = decimate(tone48k(c.hz, 48000), 48000);
        ASSERT_EQ(24000u, out.size());
        const double db = levelDb(out, c.seenAt);
        EXPECT_GE(db, c.low) << c.why;
        EXPECT_LE(db, c.high) << c.why;
    }
}

TEST(DstarDecimate48, BlocksOfAnySizeMatchOneLongBlock) {
    std::vector<float> in(4801);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.37 * i) + 0.5 * std::cos(2.9 * i));
    const std::vector<float> whole = decimate(in, in.size());
    ASSERT_EQ(in.size() / 2, whole.size()) << "one output per two inputs";
    for (size_t block : {1u, 2u, 3u, 46u, 47u, 48u, 257u}) {
        const std::vector<float> parts = decimate(in, block);
        ASSERT_EQ(whole.size(), parts.size()) << "block " << block;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(whole[i], parts[i]) << "block " << block << ", output " << i;
    }
}

// The signal through one decimator in calls of blocks[0], blocks[1], ... samples. Each call's
// output buffer has exactly the room the contract asks for (count / 2 + 1) and starts as NaN:
// the outputs written must be NaN-free and nothing may land past them.
std::vector<float> decimateSplit(const std::vector<float> &in, const std::vector<size_t> &blocks) {
    DStarDecimate48 d;
    dstarDecimate48_reset(&d);
    std::vector<float> out;
    size_t pos = 0;
    for (size_t n : blocks) {
        std::vector<float> part(n / 2 + 1, NAN);
        const size_t written = dstarDecimate48_process(&d, in.data() + pos, n, part.data());
        EXPECT_LE(written, (n + 1) / 2) << "a call of " << n << " samples";
        for (size_t i = written; i < part.size(); ++i)
            EXPECT_TRUE(std::isnan(part[i])) << "written past the outputs, slot " << i;
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(written));
        pos += n;
    }
    return out;
}

// However the input is split (odd blocks leave a sample pending for the next call), the output
// equals one sample at a time bit for bit: a seeded random signal through the whole input at
// once, primes in turn and random splits with empty and single-sample blocks.
TEST(DstarDecimate48, AnySplitMatchesOneSampleAtATime) {
    constexpr size_t SAMPLES = 3001;
    std::mt19937 random(48);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> in(SAMPLES);
    for (float &x : in)
        x = level(random);
    const std::vector<float> reference = decimateSplit(in, std::vector<size_t>(SAMPLES, 1));
    ASSERT_EQ(SAMPLES / 2, reference.size());

    const std::vector<std::vector<size_t>> splits = random_splits::splits(SAMPLES, 200, 31);
    for (size_t s = 0; s < splits.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "split " << s << " of " << splits[s].size()
                                        << " blocks, first " << splits[s][0]);
        const std::vector<float> out = decimateSplit(in, splits[s]);
        ASSERT_EQ(reference.size(), out.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(reference[i], out[i]) << "output " << i;
    }
}

TEST(DstarDecimate48, ResetForgetsHistoryAndPhase) {
    const std::vector<float> in = tone48k(1500.0, 301);
    DStarDecimate48 used;
    dstarDecimate48_reset(&used);
    std::vector<float> scratch(in.size() / 2 + 1);
    dstarDecimate48_process(&used, in.data(), 101, scratch.data()); // odd: one input pending
    dstarDecimate48_reset(&used);

    std::vector<float> out(in.size() / 2 + 1);
    EXPECT_EQ(0u, dstarDecimate48_process(&used, in.data(), 1, out.data()))
        << "after a reset the first output needs two inputs";
    EXPECT_EQ(150u, dstarDecimate48_process(&used, in.data() + 1, in.size() - 1, out.data() + 0));
    const std::vector<float> fresh = decimate(in, in.size());
    ASSERT_EQ(150u, fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_EQ(fresh[i], out[i]) << "output " << i;
}

TEST(DstarDecimate48, AbsentArgumentsWriteNothing) {
    DStarDecimate48 d;
    dstarDecimate48_reset(&d);
    const float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float out[3] = {-1.0f, -1.0f, -1.0f};
    EXPECT_EQ(0u, dstarDecimate48_process(nullptr, in, 4, out));
    EXPECT_EQ(0u, dstarDecimate48_process(&d, nullptr, 4, out));
    EXPECT_EQ(0u, dstarDecimate48_process(&d, in, 4, nullptr));
    EXPECT_EQ(0u, dstarDecimate48_process(&d, in, 0, out));
    EXPECT_EQ(-1.0f, out[0]);
    EXPECT_EQ(0u, d.position) << "a refused call leaves the state alone";
    EXPECT_EQ(0u, d.phase);
    dstarDecimate48_reset(nullptr); // ignored
}

} // namespace
