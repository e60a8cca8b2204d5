// Receive filter: gain in the pass band and the stop band measured with sinusoids through the
// filter (the 12 kHz output, so a stop-band tone that folds back is measured where it lands),
// reset, and refused kinds.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "waveform/dstar/rx_filter.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Output RMS over input RMS for a cosine of `hertz` at 24 kHz, after the filter has settled.
double measuredGain(DStarRxFilterKind kind, double hertz) {
    // Each call runs on a new filter, so one tone leaves nothing behind for the next. If creation
    // fails, -1.0 makes the caller's logarithm NaN, which fails both range checks.
    DStarRxFilter *filter = dstarRxFilter_create(kind);
    EXPECT_NE(nullptr, filter);
    if (!filter)
        return -1.0;
    // At 0 Hz this is the constant cos(0.3), about 0.955, so the DC rows still have input power to
    // divide by.
    auto input = [hertz](int n) {
        return static_cast<float>(std::cos(2.0 * PI * hertz * n / 24000.0 + 0.3));
    };
    double in = 0.0, out = 0.0;
    // n counts 24 kHz input samples and moves by two, because the filter takes a pair and returns
    // one 12 kHz value.
    for (int n = 0; n < 24000; n += 2) {
        const float y = dstarRxFilter_process(filter, input(n), input(n + 1));
        // The first 100 pairs fill the filter but count towards neither sum, so the start-up
        // transient does not distort the ratio. Input power is averaged over the pair to weigh the
        // same as the single output.
        if (n < 200)
            continue;
        in += (static_cast<double>(input(n)) * input(n) + input(n + 1) * input(n + 1)) / 2.0;
        out += static_cast<double>(y) * y;
    }
    dstarRxFilter_destroy(filter);
    return std::sqrt(out / in);
}

TEST(RxFilter, PassBandAndStopBand) {
    // clang-format off
    const struct {
        // Both limits are inclusive. A tone above 6 kHz folds to 12 kHz minus its frequency, 9500
        // Hz to 2500 Hz, and its power is still counted in full.
        DStarRxFilterKind kind;
        double hertz, minDb, maxDb;
        const char *why;
    } cases[] = {
        {DSTAR_RX_FILTER_LOWPASS,     0.0,  -0.1,   0.1, "DC passes unchanged"},
        {DSTAR_RX_FILTER_LOWPASS,   300.0,  -0.5,   0.1, "low signal frequencies pass"},
        {DSTAR_RX_FILTER_LOWPASS,  1500.0,  -1.0,   0.1, "the band of alternating bits passes"},
        {DSTAR_RX_FILTER_LOWPASS,  2400.0,  -3.0,   0.1, "half the bit rate loses at most 3 dB"},
        {DSTAR_RX_FILTER_LOWPASS,  6500.0, -200.0, -20.0, "noise above the 12 kHz band edge goes"},
        {DSTAR_RX_FILTER_LOWPASS,  8000.0, -200.0, -55.0, "deep stop band"},
        {DSTAR_RX_FILTER_LOWPASS,  9500.0, -200.0, -55.0, "deep stop band, folds to 2.5 kHz"},
        {DSTAR_RX_FILTER_LOWPASS, 11000.0, -200.0, -55.0, "deep stop band, folds to 1 kHz"},
        {DSTAR_RX_FILTER_MATCHED,     0.0,  -0.1,   0.1, "DC passes unchanged"},
        {DSTAR_RX_FILTER_MATCHED,   300.0,  -0.5,   0.1, "low signal frequencies pass"},
        {DSTAR_RX_FILTER_MATCHED,  1000.0,  -1.5,   0.1, "the Gaussian pulse's own band passes"},
        {DSTAR_RX_FILTER_MATCHED,  4800.0, -200.0, -20.0, "twice the pulse band goes"},
        {DSTAR_RX_FILTER_MATCHED,  7000.0, -200.0, -45.0, "stop band"},
        {DSTAR_RX_FILTER_MATCHED, 11000.0, -200.0, -45.0, "stop band, folds to 1 kHz"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The 1e-12 keeps the logarithm finite for a zero gain. That gives -240 dB, which falls
        // below the -200 dB floor, so a filter that outputs nothing fails the stop-band rows too.
        const double db = 20.0 * std::log10(measuredGain(c.kind, c.hertz) + 1e-12);
        EXPECT_GE(db, c.minDb) << c.hertz << " Hz, kind " << int(c.kind) << ": " << c.why;
        EXPECT_LE(db, c.maxDb) << c.hertz << " Hz, kind " << int(c.kind) << ": " << c.why;
        DStarRxFilter *filter = dstarRxFilter_create(c.kind);
        ASSERT_NE(nullptr, filter);
        // Rows limited to -45 or -55 dB get 12 dB of slack, since tiny absolute differences are
        // many decibels there; the -20 dB rows still have to agree within 0.2 dB.
        EXPECT_NEAR(db, 20.0 * std::log10(dstarRxFilter_gainAt(filter, c.hertz) + 1e-12),
                    c.maxDb < -30.0 ? 12.0 : 0.2)
            << c.hertz << " Hz: the computed response agrees with the measured one";
        dstarRxFilter_destroy(filter);
    }
}

TEST(RxFilter, ResetForgetsEarlierSamples) {
    for (DStarRxFilterKind kind : {DSTAR_RX_FILTER_LOWPASS, DSTAR_RX_FILTER_MATCHED}) {
        DStarRxFilter *used = dstarRxFilter_create(kind);
        DStarRxFilter *fresh = dstarRxFilter_create(kind);
        // Without this check two null filters would both return 0 and the comparison below would
        // pass.
        ASSERT_TRUE(used && fresh);
        for (int n = 0; n < 37; ++n)
            dstarRxFilter_process(used, n % 3 ? 0.8f : -0.5f, 0.3f);
        dstarRxFilter_reset(used);
        // The pairs form one continuous sine advancing 0.7 rad per sample. Equality is exact, so
        // any trace of the earlier samples shows.
        for (int n = 0; n < 100; ++n) {
            const float x0 = static_cast<float>(std::sin(n * 1.4));
            const float x1 = static_cast<float>(std::sin(n * 1.4 + 0.7));
            EXPECT_EQ(dstarRxFilter_process(fresh, x0, x1), dstarRxFilter_process(used, x0, x1))
                << "pair " << n << ", kind " << int(kind);
        }
        dstarRxFilter_destroy(used);
        dstarRxFilter_destroy(fresh);
    }
}

TEST(RxFilter, RefusesUnknownKindsAndNullArguments) {
    EXPECT_EQ(nullptr, dstarRxFilter_create(static_cast<DStarRxFilterKind>(2)));
    EXPECT_EQ(0.0f, dstarRxFilter_process(nullptr, 0.5f, 0.5f));
    // These two calls pass simply by returning.
    dstarRxFilter_reset(nullptr);
    dstarRxFilter_destroy(nullptr);
}

} // namespace
