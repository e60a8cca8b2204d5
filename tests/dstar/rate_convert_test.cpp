// Speech-rate converters 24 kHz <-> 8 kHz: levels, pass band, stop band, images, and the
// caller-held history across blocks of any size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/dstar/random_splits.h"
#include "waveform/dstar/rate_convert.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Runs a whole signal through downsample24kTo8k in blocks of `n` outputs, with the history
// directly in front of each block as the engine keeps it.
std::vector<float> decimate(const std::vector<float> &in, uint32_t n) {
    std::vector<float> out;
    std::vector<float> buffer(DOWNSAMPLE_HISTORY + 3 * n, 0.0f);
    std::vector<float> block(n);
    for (size_t pos = 0; pos + 3 * n <= in.size(); pos += 3 * n) {
        std::copy(in.begin() + pos, in.begin() + pos + 3 * n, buffer.begin() + DOWNSAMPLE_HISTORY);
        downsample24kTo8k(block.data(), buffer.data() + DOWNSAMPLE_HISTORY, n);
        out.insert(out.end(), block.begin(), block.end());
        // The history is the converter's to update; the next block is copied in behind it.
    }
    return out;
}

std::vector<float> interpolate(const std::vector<float> &in, uint32_t n) {
    std::vector<float> out;
    std::vector<float> buffer(UPSAMPLE_HISTORY + n, 0.0f);
    std::vector<float> block(3 * n);
    for (size_t pos = 0; pos + n <= in.size(); pos += n) {
        std::copy(in.begin() + pos, in.begin() + pos + n, buffer.begin() + UPSAMPLE_HISTORY);
        upsample8kTo24k(block.data(), buffer.data() + UPSAMPLE_HISTORY, n);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

std::vector<float> tone(double hz, double rate, size_t count, double amplitude) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * PI * hz * i / rate));
    return x;
}

// Amplitude of the component at `hz` (single-bin DFT) over x[from ...].
double amplitudeAt(const std::vector<float> &x, size_t from, double hz, double rate) {
    double re = 0.0;
    double im = 0.0;
    const size_t count = x.size() - from;
    for (size_t i = from; i < x.size(); ++i) {
        re += x[i] * std::cos(2.0 * PI * hz * i / rate);
        im += x[i] * std::sin(2.0 * PI * hz * i / rate);
    }
    return 2.0 * std::sqrt(re * re + im * im) / count;
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

TEST(DstarRateConvert, ConstantLevelsSettle) {
    const std::vector<float> ones24(960, 1.0f);
    const std::vector<float> down = decimate(ones24, 160);
    ASSERT_EQ(down.size(), 320u);
    for (size_t i = 16; i < down.size(); ++i) // the 48 taps span 16 outputs
        ASSERT_NEAR(down[i], 1.0f, 1e-5) << "output " << i;

    const std::vector<float> ones8(960, 1.0f);
    const std::vector<float> up = interpolate(ones8, 160);
    ASSERT_EQ(up.size(), 2880u);
    // Each phase settles to 3 times the sum of its 16 taps.
    const double expected[3] = {1.0004, 0.9991, 1.0004};
    for (size_t i = 48; i < up.size(); ++i)
        ASSERT_NEAR(up[i], expected[i % 3], 1e-4) << "output " << i << " phase " << i % 3;
}

// The interpolator's impulse response is 3 h: it shows the whole low-pass, which must be
// symmetric, sum to 1 and peak in the middle.
TEST(DstarRateConvert, LowpassShape) {
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> up = interpolate(impulse, 16);
    double sum = 0.0;
    for (size_t k = 0; k < RATE_LOWPASS_TAPS; ++k) {
        EXPECT_NEAR(up[k], up[RATE_LOWPASS_TAPS - 1 - k], 1e-9) << "tap " << k;
        sum += up[k] / 3.0;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(up[23] / 3.0, 0.318319291, 1e-7);
    EXPECT_NEAR(up[0] / 3.0, -0.000565842318, 1e-9);
    for (size_t k = RATE_LOWPASS_TAPS; k < up.size(); ++k)
        ASSERT_EQ(up[k], 0.0f) << "the response ends after 48 samples, sample " << k;

    // The decimator applies the same taps: an impulse at input 3i - k shows h[k] at output i.
    for (size_t offset = 0; offset < 3; ++offset) {
        std::vector<float> in(480, 0.0f);
        in[30 + offset] = 1.0f;
        const std::vector<float> down = decimate(in, 160);
        for (size_t i = 0; i < down.size(); ++i) {
            const ptrdiff_t k = static_cast<ptrdiff_t>(3 * i) - static_cast<ptrdiff_t>(30 + offset);
            const double h = (k >= 0 && k < 48) ? up[k] / 3.0 : 0.0;
            ASSERT_NEAR(down[i], h, 1e-7) << "offset " << offset << " output " << i;
        }
    }
}

TEST(DstarRateConvert, ToneSurvivesRoundTrip) {
    // 1 kHz at 24 kHz, down to 8 kHz and back up: the pass band is flat within 0.1 dB.
    const std::vector<float> in = tone(1000.0, 24000.0, 24000, 0.5);
    const std::vector<float> down = decimate(in, 160);
    const std::vector<float> back = interpolate(down, 160);
    const double level8 = amplitudeAt(down, 100, 1000.0, 8000.0);
    const double level24 = amplitudeAt(back, 300, 1000.0, 24000.0);
    EXPECT_NEAR(db(level8 / 0.5), 0.0, 0.1) << "after decimation " << level8;
    EXPECT_NEAR(db(level24 / 0.5), 0.0, 0.1) << "after the round trip " << level24;
}

TEST(DstarRateConvert, DecimatorRejectsOutOfBand) {
    // 6 kHz would alias to 2 kHz at 8 kHz; 5 kHz to 3 kHz.
    struct Case {
        double hz;
        double alias;
        double minAttenuationDb;
        const char *why;
    } cases[] = {
        {6000.0, 2000.0, 55.0, "6 kHz"},
        {5000.0, 3000.0, 45.0, "5 kHz, edge of the stop band"},
        {10000.0, 2000.0, 60.0, "10 kHz"},
    };
    for (const Case &c : cases) {
        const std::vector<float> in = tone(c.hz, 24000.0, 24000, 0.5);
        const std::vector<float> down = decimate(in, 160);
        const double alias = amplitudeAt(down, 100, c.alias, 8000.0);
        EXPECT_GT(-db(alias / 0.5), c.minAttenuationDb) << c.why;
    }
}

TEST(DstarRateConvert, InterpolatorSuppressesImages) {
    // 1 kHz at 8 kHz: zero-stuffing makes images at 7 and 9 kHz, which the low-pass removes.
    const std::vector<float> in = tone(1000.0, 8000.0, 8000, 0.5);
    const std::vector<float> up = interpolate(in, 160);
    EXPECT_NEAR(db(amplitudeAt(up, 300, 1000.0, 24000.0) / 0.5), 0.0, 0.1);
    for (double image : {7000.0, 9000.0})
        EXPECT_GT(-db(amplitudeAt(up, 300, image, 24000.0) / 0.5), 55.0) << image << " Hz";
}

// The history in front of the input carries the filter across calls: any block size, even one
// shorter than the history, gives the same output as one long block.
TEST(DstarRateConvert, BlocksOfAnySizeMatchOneLongBlock) {
    std::vector<float> in24(2400);
    std::vector<float> in8(800);
    for (size_t i = 0; i < in24.size(); ++i)
        in24[i] = static_cast<float>(std::sin(0.37 * i) + 0.5 * std::cos(1.91 * i));
    for (size_t i = 0; i < in8.size(); ++i)
        in8[i] = static_cast<float>(std::sin(0.23 * i) - 0.3 * std::cos(2.7 * i));
    const std::vector<float> downRef = decimate(in24, 800);
    const std::vector<float> upRef = interpolate(in8, 800);
    for (uint32_t n : {1u, 5u, 10u, 16u, 17u, 160u}) {
        const std::vector<float> down = decimate(in24, n);
        const std::vector<float> up = interpolate(in8, n);
        ASSERT_EQ(down.size(), downRef.size() / n * n);
        for (size_t i = 0; i < down.size(); ++i)
            ASSERT_FLOAT_EQ(down[i], downRef[i]) << "decimate, block " << n << ", output " << i;
        for (size_t i = 0; i < up.size(); ++i)
            ASSERT_FLOAT_EQ(up[i], upRef[i]) << "interpolate, block " << n << ", output " << i;
    }
}

// Runs a signal through a converter in calls of blocks[0], blocks[1], ... units (a unit is one
// output of the decimator, three inputs, or one input of the interpolator), the history kept
// directly in front of each call's input. Outputs start as NaN, so one left unwritten shows.
std::vector<float> downsampleSplit(const std::vector<float> &in,
                                   const std::vector<size_t> &blocks) {
    std::vector<float> out;
    std::vector<float> buffer(DOWNSAMPLE_HISTORY, 0.0f);
    size_t pos = 0;
    for (size_t n : blocks) {
        buffer.resize(DOWNSAMPLE_HISTORY + 3 * n); // keeps the history in front
        std::copy(in.begin() + static_cast<ptrdiff_t>(pos),
                  in.begin() + static_cast<ptrdiff_t>(pos + 3 * n),
                  buffer.begin() + DOWNSAMPLE_HISTORY);
        std::vector<float> part(n, NAN);
        downsample24kTo8k(part.data(), buffer.data() + DOWNSAMPLE_HISTORY,
                          static_cast<uint32_t>(n));
        out.insert(out.end(), part.begin(), part.end());
        pos += 3 * n;
    }
    return out;
}

std::vector<float> upsampleSplit(const std::vector<float> &in, const std::vector<size_t> &blocks) {
    std::vector<float> out;
    std::vector<float> buffer(UPSAMPLE_HISTORY, 0.0f);
    size_t pos = 0;
    for (size_t n : blocks) {
        buffer.resize(UPSAMPLE_HISTORY + n);
        std::copy(in.begin() + static_cast<ptrdiff_t>(pos),
                  in.begin() + static_cast<ptrdiff_t>(pos + n), buffer.begin() + UPSAMPLE_HISTORY);
        std::vector<float> part(3 * n, NAN);
        upsample8kTo24k(part.data(), buffer.data() + UPSAMPLE_HISTORY, static_cast<uint32_t>(n));
        out.insert(out.end(), part.begin(), part.end());
        pos += n;
    }
    return out;
}

// Whatever the split, each output is the same sum over the same samples, whether they came in
// this call or wait in the history: block by block must equal one unit at a time bit for bit.
// A seeded random signal through the whole input at once, primes in turn and random splits.
TEST(DstarRateConvert, AnySplitMatchesOneUnitAtATime) {
    constexpr size_t UNITS = 1000;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> in24(3 * UNITS);
    std::vector<float> in8(UNITS);
    for (float &x : in24)
        x = level(random);
    for (float &x : in8)
        x = level(random);
    const std::vector<size_t> ones(UNITS, 1);
    const std::vector<float> downRef = downsampleSplit(in24, ones);
    const std::vector<float> upRef = upsampleSplit(in8, ones);
    ASSERT_EQ(downRef.size(), UNITS);
    ASSERT_EQ(upRef.size(), 3 * UNITS);

    const std::vector<std::vector<size_t>> splits = random_splits::splits(UNITS, 200, 29);
    for (size_t s = 0; s < splits.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "split " << s << " of " << splits[s].size()
                                        << " blocks, first " << splits[s][0]);
        const std::vector<float> down = downsampleSplit(in24, splits[s]);
        const std::vector<float> up = upsampleSplit(in8, splits[s]);
        ASSERT_EQ(down.size(), downRef.size());
        ASSERT_EQ(up.size(), upRef.size());
        for (size_t i = 0; i < down.size(); ++i)
            ASSERT_EQ(down[i], downRef[i]) << "decimate, output " << i;
        for (size_t i = 0; i < up.size(); ++i)
            ASSERT_EQ(up[i], upRef[i]) << "interpolate, output " << i;
    }
}

TEST(DstarRateConvert, EmptyAndAbsentBuffersDoNothing) {
    float history[DOWNSAMPLE_HISTORY + 3] = {};
    for (size_t i = 0; i < DOWNSAMPLE_HISTORY + 3; ++i)
        history[i] = static_cast<float>(i);
    float out[3] = {-1.0f, -1.0f, -1.0f};
    downsample24kTo8k(out, history + DOWNSAMPLE_HISTORY, 0);
    upsample8kTo24k(out, history + DOWNSAMPLE_HISTORY, 0);
    downsample24kTo8k(nullptr, history + DOWNSAMPLE_HISTORY, 1);
    upsample8kTo24k(out, nullptr, 1);
    EXPECT_EQ(out[0], -1.0f);
    for (size_t i = 0; i < DOWNSAMPLE_HISTORY + 3; ++i)
        ASSERT_EQ(history[i], static_cast<float>(i)) << "history changed at " << i;
}

} // namespace
