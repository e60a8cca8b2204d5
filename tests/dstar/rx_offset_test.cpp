// Receive offset tracker behind the receive filter and in front of the bit clock: it finds an
// offset within the preamble (even one as large as the signal's own level), follows a step and a
// drift during data, and is moved neither by long runs of equal bits nor by data with many more
// zeros than ones; without an offset it stays near 0.
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/rx_clock.h"
#include "waveform/dstar/rx_filter.h"
#include "waveform/dstar/rx_offset.h"

using namespace codec_support;

namespace {

constexpr double LEVEL = 0.9; // the modulator's peak level

// Preamble bits, then data bits drawn with this share of ones (or a fixed pattern).
std::vector<uint8_t> bitsOf(size_t preamble, size_t data, double ones, uint64_t seed) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < preamble; ++i)
        bits.push_back(i % 2 == 0 ? 1 : 0);
    Noise random(seed);
    for (size_t i = 0; i < data; ++i)
        bits.push_back(random.uniform() < ones ? 1 : 0);
    return bits;
}

struct Track {
    std::vector<double> error; // estimate minus the true offset, per decided bit
    size_t bits = 0;
};

// Filter, tracker, clock as the improved chain runs them; offset(t) in units of LEVEL is added to
// the 24 kHz sample t. From bit `followFrom` on the tracker is told a transmission is followed.
Track run(const std::vector<uint8_t> &bits, const std::function<double(size_t)> &offset,
          size_t followFrom) {
    std::vector<float> samples = modulate(bits, false);
    for (size_t t = 0; t < samples.size(); ++t)
        samples[t] += static_cast<float>(offset(t) * LEVEL);
    DStarRxFilter *filter = dstarRxFilter_create(DSTAR_RX_FILTER_LOWPASS);
    DStarRxClock *clock = dstarRxClock_create();
    DStarRxOffset *tracker = dstarRxOffset_create();
    EXPECT_TRUE(filter && clock && tracker);
    Track track;
    for (size_t t = 0; t + 1 < samples.size(); t += 2) {
        float value = 0.0f;
        const float y = dstarRxOffset_process(
            tracker, dstarRxFilter_process(filter, samples[t], samples[t + 1]));
        const int bit = dstarRxClock_process(clock, y, &value);
        if (bit == 2)
            continue;
        dstarRxOffset_bit(tracker, bit, value, track.bits >= followFrom);
        track.error.push_back(tracker->estimate - offset(t) * LEVEL);
        track.bits++;
    }
    dstarRxFilter_destroy(filter);
    dstarRxClock_destroy(clock);
    dstarRxOffset_destroy(tracker);
    return track;
}

// The largest error from firstBit on, up to the last bit sent (the modulator's tail behind it is
// no signal at all).
double worstFrom(const Track &track, size_t firstBit, size_t bitsSent) {
    double worst = 0.0;
    for (size_t i = firstBit; i < track.error.size() && i < bitsSent; ++i)
        worst = std::max(worst, std::fabs(track.error[i]));
    return worst;
}

TEST(RxOffset, FindsAndFollowsTheOffsetAndIgnoresTheData) {
    const auto constant = [](double v) { return [v](size_t) { return v; }; };
    // Drift from -0.5 to +0.5 level over the 8000 data bits (40000 samples) after the preamble.
    const auto drift = [](size_t t) {
        const double x = (static_cast<double>(t) - 1000.0) / 40000.0;
        return -0.5 + std::min(1.0, std::max(0.0, x));
    };
    // A step from 0 to -0.6 level in the middle of the data.
    const auto step = [](size_t t) { return t < 20000 ? 0.0 : -0.6; };
    // clang-format off
    const struct {
        size_t preamble;
        double ones; // share of ones in the data
        std::function<double(size_t)> offset;
        size_t settledBit; // from here on ...
        double tolerance;  // ... the estimate is this close (signal units)
        const char *why;
    } cases[] = {
        {200, 0.5,  constant(0.0),  0,    0.05, "no offset: the estimate stays near 0"},
        {200, 0.5,  constant(0.8),  100,  0.05, "+0.8 level, found within 100 preamble bits"},
        {200, 0.5,  constant(-0.8), 100,  0.05, "-0.8 level, found within 100 preamble bits"},
        {200, 0.5,  constant(1.0),  100,  0.05, "the level itself: every sample on one side"},
        {200, 0.5,  drift,          400,  0.06, "drift of one level across the data is followed"},
        {200, 0.5,  step,           5500, 0.05, "a step of -0.6 level during data, after 1500 bits"},
        {200, 0.75, constant(0.3),  100,  0.10, "three ones in four: a mean would be 0.45 off"},
        {200, 0.25, constant(-0.3), 100,  0.10, "one one in four"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<uint8_t> bits = bitsOf(c.preamble, 8000, c.ones, 3);
        const Track track = run(bits, c.offset, c.preamble);
        ASSERT_GE(track.bits, bits.size()) << c.why;
        EXPECT_LT(worstFrom(track, c.settledBit, bits.size()), c.tolerance) << c.why;
    }
}

// Runs of 40 equal bits (a stuck slow-data filler, a silent vocoder) between stretches of data:
// the estimate moves by no more than a few per cent of the level (taking them for an offset
// would move it by the whole level).
TEST(RxOffset, LongRunsOfEqualBitsDoNotMoveTheEstimate) {
    // clang-format off
    const struct { uint8_t runBit; double offset; const char *why; } cases[] = {
        {0, 0.0,  "runs of zeros, no offset"},
        {1, 0.0,  "runs of ones, no offset"},
        {0, 0.5,  "runs of zeros at +0.5 level"},
        {1, -0.5, "runs of ones at -0.5 level"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> bits = bitsOf(200, 0, 0.5, 1);
        const std::vector<uint8_t> data = bitsOf(0, 8000, 0.5, 9);
        for (size_t i = 0; i < data.size(); ++i)
            bits.push_back(i % 100 < 40 ? c.runBit : data[i]);
        const double v = c.offset;
        const Track track = run(
            bits, [v](size_t) { return v; }, 200);
        EXPECT_LT(worstFrom(track, 150, bits.size()), 0.07) << c.why;
    }
}

TEST(RxOffset, NullAndNonFiniteInputs) {
    EXPECT_EQ(0.25f, dstarRxOffset_process(nullptr, 0.25f));
    dstarRxOffset_bit(nullptr, 1, 0.5f, false);
    dstarRxOffset_reset(nullptr);
    dstarRxOffset_destroy(nullptr);
    DStarRxOffset *tracker = dstarRxOffset_create();
    ASSERT_NE(nullptr, tracker);
    for (int i = 0; i < 100; ++i)
        dstarRxOffset_process(tracker, 0.5f);
    const float before = tracker->estimate;
    EXPECT_GT(before, 0.4f) << "a constant input is taken as the offset";
    EXPECT_TRUE(std::isnan(dstarRxOffset_process(tracker, std::nanf(""))));
    EXPECT_TRUE(std::isinf(dstarRxOffset_process(tracker, INFINITY)));
    dstarRxOffset_bit(tracker, 1, std::nanf(""), true);
    EXPECT_EQ(before, tracker->estimate) << "a NaN or an infinity stays out of the estimate";
    dstarRxOffset_reset(tracker);
    EXPECT_EQ(0.0f, tracker->estimate);
    EXPECT_EQ(1, tracker->fast);
    dstarRxOffset_destroy(tracker);
}

} // namespace
