// Receive bit clock behind the receive filter: every bit of a clean GMSK signal comes out, from
// any starting phase and with the transmitter's sample clock off by a few hundred ppm (no bit
// slips), and the decided values carry the bit in their sign.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/rx_clock.h"
#include "waveform/dstar/rx_filter.h"

using namespace codec_support;

namespace {

std::vector<uint8_t> randomBits(size_t n, uint64_t seed) {
    Noise random(seed);
    std::vector<uint8_t> bits(n);
    for (uint8_t &b : bits)
        b = random.uniform() < 0.5 ? 1 : 0;
    return bits;
}

// The signal read with a sample clock `ppm` parts per million fast (linear interpolation).
std::vector<float> resampled(const std::vector<float> &in, double ppm) {
    std::vector<float> out;
    const double step = 1.0 + ppm * 1e-6;
    for (double t = 0.0; t + 1.0 < static_cast<double>(in.size()); t += step) {
        const size_t i = static_cast<size_t>(t);
        const double f = t - static_cast<double>(i);
        out.push_back(static_cast<float>(in[i] * (1.0 - f) + in[i + 1] * f));
    }
    return out;
}

struct Decided {
    std::vector<uint8_t> bits;
    size_t wrongSign = 0; // values whose sign disagrees with the decided bit
};

Decided demodulate(DStarRxFilterKind kind, const std::vector<float> &samples) {
    Decided d;
    DStarRxFilter *filter = dstarRxFilter_create(kind);
    DStarRxClock *clock = dstarRxClock_create();
    EXPECT_TRUE(filter && clock);
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        float value = 0.0f;
        const float y = dstarRxFilter_process(filter, samples[i], samples[i + 1]);
        const int bit = dstarRxClock_process(clock, y, &value);
        if (bit == 2)
            continue;
        d.bits.push_back(static_cast<uint8_t>(bit));
        d.wrongSign += (bit == 1) != (value <= 0.0f);
    }
    dstarRxFilter_destroy(filter);
    dstarRxClock_destroy(clock);
    return d;
}

// Bit errors of `got` against `sent` from sent bit `from` on, at the delay (0 ... 40 bits) where
// the first 200 of those bits match best.
size_t errorsAfterLock(const std::vector<uint8_t> &sent, const std::vector<uint8_t> &got,
                       size_t from) {
    size_t best = 0, bestErrors = SIZE_MAX;
    for (size_t delay = 0; delay <= 40; ++delay) {
        size_t errors = 0;
        for (size_t i = from; i < from + 200 && i + delay < got.size(); ++i)
            errors += sent[i] != got[i + delay];
        if (errors < bestErrors) {
            bestErrors = errors;
            best = delay;
        }
    }
    size_t errors = 0;
    const size_t end = std::min(sent.size() - 50, got.size() - best);
    for (size_t i = from; i < end; ++i)
        errors += sent[i] != got[i + best];
    return errors;
}

TEST(RxClock, RecoversEveryBitOfACleanSignal) {
    // clang-format off
    const struct {
        DStarRxFilterKind kind;
        size_t skip;
        double ppm;
        const char *why;
    } cases[] = {
        {DSTAR_RX_FILTER_LOWPASS, 0,    0.0, "aligned start"},
        {DSTAR_RX_FILTER_LOWPASS, 1,    0.0, "start one sample into a bit"},
        {DSTAR_RX_FILTER_LOWPASS, 2,    0.0, "start in the middle of a bit"},
        {DSTAR_RX_FILTER_LOWPASS, 3,    0.0, "start three samples into a bit"},
        {DSTAR_RX_FILTER_LOWPASS, 4,    0.0, "start just before a bit boundary"},
        {DSTAR_RX_FILTER_LOWPASS, 2,  300.0, "transmitter clock 300 ppm slow: no bit slips"},
        {DSTAR_RX_FILTER_LOWPASS, 2, -300.0, "transmitter clock 300 ppm fast: no bit slips"},
        {DSTAR_RX_FILTER_MATCHED, 0,    0.0, "matched filter, aligned start"},
        {DSTAR_RX_FILTER_MATCHED, 3,  300.0, "matched filter, clock offset"},
    };
    // clang-format on
    const std::vector<uint8_t> sent = randomBits(12000, 4800);
    const std::vector<float> signal = modulate(sent, false);
    for (const auto &c : cases) {
        std::vector<float> samples(signal.begin() + static_cast<std::ptrdiff_t>(c.skip),
                                   signal.end());
        if (c.ppm != 0.0)
            samples = resampled(samples, c.ppm);
        const Decided d = demodulate(c.kind, samples);
        // The modulator's 240-sample tail of silence adds 48 bit periods.
        EXPECT_NEAR(static_cast<double>(d.bits.size()), sent.size() + 48.0, 2.0)
            << c.why << ": one bit per bit sent, whatever the sample clock";
        EXPECT_EQ(0u, errorsAfterLock(sent, d.bits, 100)) << c.why;
        EXPECT_EQ(0u, d.wrongSign) << c.why;
    }
}

TEST(RxClock, ResetRestartsThePhase) {
    DStarRxClock *clock = dstarRxClock_create();
    ASSERT_NE(nullptr, clock);
    float value = 0.0f;
    for (int i = 0; i < 7; ++i)
        dstarRxClock_process(clock, i % 2 ? 0.5f : -0.5f, &value);
    dstarRxClock_reset(clock);
    EXPECT_EQ(0u, clock->phase);
    EXPECT_EQ(0.0f, clock->previous);
    EXPECT_EQ(0u, clock->crossings) << "the fast start again";
    // A constant signal has no crossings: bits come every 2.5 samples (the 16-bit phase step is
    // a little short of 0.4 bit, so 25 samples are not quite enough for ten), 1 for a negative
    // level.
    int bits = 0;
    for (int i = 0; i < 26; ++i) {
        const int bit = dstarRxClock_process(clock, -0.7f, &value);
        if (bit == 2)
            continue;
        EXPECT_EQ(1, bit);
        EXPECT_FLOAT_EQ(-0.7f, value);
        ++bits;
    }
    EXPECT_EQ(10, bits);
    EXPECT_EQ(2, dstarRxClock_process(nullptr, 0.1f, &value));
    EXPECT_EQ(2, dstarRxClock_process(clock, 0.1f, nullptr));
    dstarRxClock_destroy(clock);
    dstarRxClock_destroy(nullptr);
}

// Received samples can hold anything: a burst of NaN, infinities or huge values in the middle of a
// clean signal must neither take the clock outside defined arithmetic (the sanitizer build checks
// float-to-integer conversions) nor keep it from every bit once the burst has left the filter.
TEST(RxClock, HostileSamplesLeaveTheClockLocked) {
    // clang-format off
    const struct { float value; size_t length; const char *why; } cases[] = {
        {std::nanf(""),  1,  "one NaN"},
        {std::nanf(""),  40, "a run of NaN"},
        {INFINITY,       3,  "positive infinity"},
        {-INFINITY,      3,  "negative infinity"},
        {1e30f,          5,  "huge positive values"},
        {-1e30f,         5,  "huge negative values"},
        {1e6f,           1,  "a value far above full scale"},
    };
    // clang-format on
    const std::vector<uint8_t> sent = randomBits(3000, 17);
    const std::vector<float> signal = modulate(sent, false);
    const size_t burstAt = 5 * 1000; // bit 1000 (five samples per bit)
    for (const auto &c : cases) {
        std::vector<float> samples = signal;
        for (size_t i = 0; i < c.length; ++i)
            samples[burstAt + i] = c.value;
        const Decided d = demodulate(DSTAR_RX_FILTER_LOWPASS, samples);
        EXPECT_NEAR(static_cast<double>(d.bits.size()), sent.size() + 48.0, 2.0)
            << c.why << ": no bits lost or added";
        EXPECT_EQ(0u, errorsAfterLock(sent, d.bits, 1100)) << c.why << ": locked after it";
    }
}

} // namespace
