// GMSK modem and its FIR filter: life cycle contracts, the pulse shape, the bit clock, and
// modulator -> demodulator round trips in both polarities.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "waveform/common/log.h"
#include "waveform/dstar/fir_filter.h"
#include "waveform/dstar/gmsk.h"

namespace {

// Collects logPrintf output for the duration of a test.
class LogCapture {
  public:
    LogCapture() { log_setSink(&LogCapture::sink, this); }
    ~LogCapture() { log_setSink(nullptr, nullptr); }
    const std::string &text() const { return text_; }

  private:
    static void sink(const char *text, size_t length, void *context) {
        static_cast<LogCapture *>(context)->text_.append(text, length);
    }
    std::string text_;
};

// The Gaussian pulse the modulator shapes each bit with, in units of 1/32768, from the impulse's
// own sample on.
const int PULSE_Q15[11] = {1001, 3514, 9333, 18751, 28499, 32767, 28499, 18751, 9333, 3514, 1001};

// ---- FirFilter ---------------------------------------------------------------------------

TEST(DstarFirFilter, CreateRefusesBadArguments) {
    const float taps[2] = {1.0f, 2.0f};
    struct Case {
        const float *taps;
        uint32_t count;
        const char *why;
    } cases[] = {
        {nullptr, 2, "no taps"},
        {taps, 0, "zero taps"},
        {taps, FIR_MAX_TAPS + 1, "too many taps"},
        {taps, UINT32_MAX, "history size would overflow"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(firFilter_create(c.taps, c.count), nullptr) << c.why;
}

TEST(DstarFirFilter, CreateCopiesTapsAndStartsEmpty) {
    float taps[3] = {1.0f, 2.0f, 3.0f};
    FirFilter *f = firFilter_create(taps, 3);
    ASSERT_NE(f, nullptr);
    taps[0] = 100.0f; // the filter keeps its own copy
    EXPECT_EQ(f->tapCount, 3u);
    EXPECT_EQ(f->capacity, 60u);
    EXPECT_EQ(f->writeIndex, 3u);
    // Tap 0 weighs the oldest sample: an impulse comes out as taps[2], taps[1], taps[0], 0.
    const float expected[5] = {3.0f, 2.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(firFilter_process(f, i == 0 ? 1.0f : 0.0f), expected[i]) << "sample " << i;
    firFilter_destroy(f);
}

// A long run crosses the history wrap many times; every output must equal the direct convolution.
TEST(DstarFirFilter, MatchesDirectConvolutionAcrossHistoryWraps) {
    for (uint32_t n : {1u, 2u, 7u, 15u}) {
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> taps(n);
        for (float &t : taps)
            t = dist(rng);
        std::vector<float> x(FIR_HISTORY_FACTOR * n * 5 + 3);
        for (float &v : x)
            v = dist(rng);
        FirFilter *f = firFilter_create(taps.data(), n);
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < x.size(); ++i) {
            double y = 0.0;
            for (uint32_t k = 0; k < n; ++k) {
                const ptrdiff_t j = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(n - 1) + k;
                if (j >= 0)
                    y += static_cast<double>(taps[k]) * x[j];
            }
            ASSERT_NEAR(firFilter_process(f, x[i]), y, 1e-5) << n << " taps, sample " << i;
        }
        firFilter_destroy(f);
    }
}

TEST(DstarFirFilter, ResetForgetsHistory) {
    const float taps[4] = {0.5f, -1.0f, 2.0f, 0.25f};
    FirFilter *f = firFilter_create(taps, 4);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 37; ++i) // stop mid-way through the history
        firFilter_process(f, static_cast<float>(i));
    firFilter_reset(f);
    EXPECT_EQ(f->writeIndex, 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(firFilter_process(f, i == 0 ? 1.0f : 0.0f), taps[3 - i]) << "sample " << i;
    firFilter_destroy(f);
    firFilter_reset(nullptr); // ignored
}

// The colour ends before the line break, so the next line (maybe one for the client) starts clean.
const char NULL_FILTER_LINE[] = "\x1b[91mNULL FIlter object\x1b[m\n";

TEST(DstarFirFilter, NullFilterIsReported) {
    LogCapture log;
    EXPECT_FLOAT_EQ(firFilter_process(nullptr, 0.75f), 0.75f);
    EXPECT_EQ(log.text(), NULL_FILTER_LINE);
    firFilter_destroy(nullptr);
    EXPECT_EQ(log.text(), std::string(NULL_FILTER_LINE) + NULL_FILTER_LINE);
}

// ---- modulator -------------------------------------------------------------------------------

TEST(DstarGmskMod, FirstBitIsThePulseScaled) {
    GMSK_MOD *mod = gmskMod_create();
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->invert, 0);
    for (int round = 0; round < 2; ++round) {
        float out[10];
        ASSERT_EQ(gmskMod_symbol(mod, 0, out, 5), 5);
        ASSERT_EQ(gmskMod_symbol(mod, 0, out + 5, 5), 5);
        // Two 0 bits: the first pulse plus the second one five samples later.
        for (int i = 0; i < 10; ++i) {
            double expected = 0.9 * PULSE_Q15[i] / 32768.0;
            if (i >= 5)
                expected += 0.9 * PULSE_Q15[i - 5] / 32768.0;
            EXPECT_NEAR(out[i], expected, 1e-6) << "round " << round << " sample " << i;
        }
        gmskMod_reset(mod); // the second round must look exactly like the first
    }
    gmskMod_destroy(mod);
}

// The modulator is linear: its output is the sum of one pulse per bit, 5 samples apart, negative
// for bit 1 unless inverted.
TEST(DstarGmskMod, OutputIsSumOfPulses) {
    for (int invert : {0, 1}) {
        GMSK_MOD *mod = gmskMod_create();
        ASSERT_NE(mod, nullptr);
        mod->invert = invert;
        std::mt19937 rng(99);
        std::vector<int> bits(400);
        for (int &b : bits)
            b = static_cast<int>(rng() % 2) * (rng() % 2 ? 1 : 7); // any non-zero is 1
        std::vector<float> out(bits.size() * 5);
        for (size_t i = 0; i < bits.size(); ++i)
            ASSERT_EQ(gmskMod_symbol(mod, bits[i], &out[i * 5], 5), 5);
        for (size_t n = 0; n < out.size(); ++n) {
            double expected = 0.0;
            for (size_t b = 0; b < bits.size(); ++b) {
                const ptrdiff_t t = static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(5 * b);
                if (t < 0 || t >= 11)
                    continue;
                const bool one = (bits[b] != 0) != (invert != 0);
                expected += (one ? -0.9 : 0.9) * PULSE_Q15[t] / 32768.0;
            }
            ASSERT_NEAR(out[n], expected, 1e-5) << "invert " << invert << " sample " << n;
        }
        gmskMod_destroy(mod);
    }
}

TEST(DstarGmskMod, LengthOtherThanFive) {
    GMSK_MOD *mod = gmskMod_create();
    ASSERT_NE(mod, nullptr);
    struct Case {
        uint32_t length;
        int result;
        const char *why;
    } cases[] = {
        {4, 0, "too short: nothing written, the pulse filter is not advanced"},
        {0, 0, "no room"},
        {6, 5, "longer buffer: five samples"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        float out[8];
        for (float &v : out)
            v = -7.0f;
        EXPECT_EQ(gmskMod_symbol(mod, 0, out, c.length), c.result) << c.why;
        EXPECT_NE(log.text().find("Length!= GMSK_SAMPLES_PER_SYMBOL"), std::string::npos) << c.why;
        EXPECT_EQ(log.text().find('\n'), std::string::npos) << c.why << ": message has no line end";
        for (int i = c.result; i < 8; ++i)
            EXPECT_EQ(out[i], -7.0f) << c.why << ": sample " << i << " written";
        gmskMod_reset(mod);
    }
    // A refused short call leaves the filter where it was: the next bit starts a fresh pulse.
    float first[5];
    float out4[4];
    {
        LogCapture quiet;
        EXPECT_EQ(gmskMod_symbol(mod, 1, out4, 4), 0);
    }
    ASSERT_EQ(gmskMod_symbol(mod, 0, first, 5), 5);
    EXPECT_NEAR(first[0], 0.9 * 1001 / 32768.0, 1e-6);
    EXPECT_NEAR(first[1], 0.9 * 3514 / 32768.0, 1e-6);
    gmskMod_destroy(mod);
}

TEST(DstarGmskMod, NullArguments) {
    LogCapture log;
    float out[5];
    EXPECT_EQ(gmskMod_symbol(nullptr, 1, out, 5), 0);
    GMSK_MOD *mod = gmskMod_create();
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(gmskMod_symbol(mod, 1, nullptr, 5), 0);
    gmskMod_reset(nullptr);
    gmskMod_destroy(mod);
    gmskMod_destroy(nullptr);
    EXPECT_EQ(log.text(), "\x1b[91mNULL GMSK_MOD\x1b[m\n") << "only the null destroy prints";
}

// The flush completes every pulse already started: the samples of a burst followed by its flush
// equal the sum of one full pulse per bit, and the shaper is silent afterwards.
TEST(DstarGmskMod, FlushCompletesThePulses) {
    struct Case {
        std::vector<int> bits;
        int invert;
        const char *why;
    } cases[] = {
        {{0}, 0, "one bit: the rest of its pulse"},
        {{1, 1, 0, 1}, 0, "several bits"},
        {{1, 0, 0}, 1, "inverted"},
    };
    for (const Case &c : cases) {
        GMSK_MOD *mod = gmskMod_create();
        ASSERT_NE(mod, nullptr);
        mod->invert = c.invert;
        std::vector<float> out(c.bits.size() * 5 + GMSK_FLUSH_SAMPLES);
        for (size_t i = 0; i < c.bits.size(); ++i)
            ASSERT_EQ(gmskMod_symbol(mod, c.bits[i], &out[i * 5], 5), 5) << c.why;
        ASSERT_EQ(gmskMod_flush(mod, &out[c.bits.size() * 5], GMSK_FLUSH_SAMPLES),
                  static_cast<int>(GMSK_FLUSH_SAMPLES))
            << c.why;
        for (size_t n = 0; n < out.size(); ++n) {
            double expected = 0.0;
            for (size_t b = 0; b < c.bits.size(); ++b) {
                const ptrdiff_t t = static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(5 * b);
                if (t < 0 || t >= 11)
                    continue;
                const bool one = (c.bits[b] != 0) != (c.invert != 0);
                expected += (one ? -0.9 : 0.9) * PULSE_Q15[t] / 32768.0;
            }
            EXPECT_NEAR(out[n], expected, 1e-5) << c.why << ": sample " << n;
        }
        EXPECT_NE(out.back(), 0.0f) << c.why << ": the last pulse sample is part of the flush";
        float after[GMSK_FLUSH_SAMPLES];
        ASSERT_EQ(gmskMod_flush(mod, after, GMSK_FLUSH_SAMPLES),
                  static_cast<int>(GMSK_FLUSH_SAMPLES));
        for (float v : after)
            EXPECT_EQ(v, 0.0f) << c.why << ": nothing left after the flush";
        gmskMod_destroy(mod);
    }
}

TEST(DstarGmskMod, FlushRefusesTooLittleRoom) {
    GMSK_MOD *mod = gmskMod_create();
    ASSERT_NE(mod, nullptr);
    float out[GMSK_FLUSH_SAMPLES];
    ASSERT_EQ(gmskMod_symbol(mod, 1, out, 5), 5);
    for (float &v : out)
        v = -7.0f;
    EXPECT_EQ(gmskMod_flush(mod, out, GMSK_FLUSH_SAMPLES - 1), 0);
    EXPECT_EQ(gmskMod_flush(nullptr, out, GMSK_FLUSH_SAMPLES), 0);
    EXPECT_EQ(gmskMod_flush(mod, nullptr, GMSK_FLUSH_SAMPLES), 0);
    for (float v : out)
        EXPECT_EQ(v, -7.0f) << "nothing written";
    // The refused calls did not advance the shaper: the full flush still holds the pulse tail.
    ASSERT_EQ(gmskMod_flush(mod, out, GMSK_FLUSH_SAMPLES), static_cast<int>(GMSK_FLUSH_SAMPLES));
    EXPECT_NEAR(out[0], -0.9 * PULSE_Q15[5] / 32768.0, 1e-6);
    gmskMod_destroy(mod);
}

// ---- demodulator -----------------------------------------------------------------------------

TEST(DstarGmskDemod, ConstantInputClock) {
    GMSK_DEMOD *demod = gmskDemod_create();
    ASSERT_NE(demod, nullptr);
    EXPECT_EQ(demod->clock, 0u);
    EXPECT_EQ(demod->previousSign, 0);
    // The first sample counts as a sign change; then one bit every fifth sample, the clock's
    // leftover shrinking by one per bit until it runs out after 409 bits.
    EXPECT_EQ(gmskDemod_sample(demod, 1.0f), GMSK_NO_BIT);
    EXPECT_EQ(demod->clock, 409u + 13107u);
    std::vector<size_t> at;
    for (size_t i = 1; i < 2200; ++i) {
        const int bit = gmskDemod_sample(demod, 1.0f);
        if (bit != GMSK_NO_BIT) {
            ASSERT_EQ(bit, 0) << "positive samples are bit 0";
            at.push_back(i);
            if (at.size() == 1) {
                EXPECT_EQ(demod->clock, 408u);
            }
        }
    }
    ASSERT_GE(at.size(), 411u);
    for (size_t k = 0; k < 409; ++k)
        ASSERT_EQ(at[k], 4 + 5 * k) << "bit " << k;
    EXPECT_EQ(at[409], 4 + 5 * 409 + 1u) << "leftover used up: one sample later";
    gmskDemod_destroy(demod);
}

TEST(DstarGmskDemod, SignChangeNudgesClock) {
    struct Case {
        uint32_t clock;
        int32_t previousSign;
        float x;
        uint32_t after;
        int bit;
        const char *why;
    } cases[] = {
        {0x7FFF, 0, 1.0f, 0x7FFF + 409 + 0x3333, GMSK_NO_BIT, "first half: forward"},
        {0x8000, 0, 1.0f, 0x8000 - 409 + 0x3333, GMSK_NO_BIT, "exactly half: backward"},
        {0x8000, 1, -1.0f, 0x8000 - 409 + 0x3333, GMSK_NO_BIT, "falling edge alike"},
        {0x8000, 1, 1.0f, 0x8000 + 0x3333, GMSK_NO_BIT, "no sign change: no nudge"},
        {0x10000 - 0x3333, 0, 0.0f, 0, 1, "0.0 is sign 0 and decides bit 1"},
        {0x10000 - 0x3333, 1, 0.0f, 0x10000 - 409, GMSK_NO_BIT,
         "late sign change delays the decision"},
        {0x10000 - 0x3333 - 1, 1, 0.5f, 0xFFFF, GMSK_NO_BIT, "one short of a decision"},
        {0x10000 - 0x3333, 1, 0.5f, 0, 0, "positive decides bit 0"},
    };
    for (const Case &c : cases) {
        GMSK_DEMOD demod = {c.clock, c.previousSign};
        EXPECT_EQ(gmskDemod_sample(&demod, c.x), c.bit) << c.why;
        EXPECT_EQ(demod.clock, c.after) << c.why;
        EXPECT_EQ(demod.previousSign, c.x > 0.0f ? 1 : 0) << c.why;
    }
}

TEST(DstarGmskDemod, ResetAndNull) {
    GMSK_DEMOD *demod = gmskDemod_create();
    ASSERT_NE(demod, nullptr);
    for (int i = 0; i < 13; ++i)
        gmskDemod_sample(demod, (i % 3) ? 1.0f : -1.0f);
    gmskDemod_reset(demod);
    EXPECT_EQ(demod->clock, 0u);
    EXPECT_EQ(demod->previousSign, 0);
    gmskDemod_destroy(demod);

    LogCapture log;
    EXPECT_EQ(gmskDemod_sample(nullptr, 1.0f), GMSK_NO_BIT);
    gmskDemod_reset(nullptr);
    gmskDemod_destroy(nullptr);
    EXPECT_EQ(log.text(), "\x1b[91mNULL GMSK_DEMOD\x1b[m\n") << "only the null destroy prints";
}

// ---- round trip ------------------------------------------------------------------------------

// Modulates random bits and demodulates them, starting the demodulator `skip` samples into the
// signal (any bit-clock phase) and optionally negating the samples (the other polarity on air).
// Returns the recovered bits.
std::vector<int> roundTrip(const std::vector<int> &bits, int invert, bool negate, int skip,
                           float noise) {
    GMSK_MOD *mod = gmskMod_create();
    GMSK_DEMOD *demod = gmskDemod_create();
    EXPECT_TRUE(mod && demod);
    std::vector<int> recovered;
    if (!mod || !demod)
        return recovered;
    mod->invert = invert;
    std::mt19937 rng(static_cast<unsigned>(skip + 10 * invert));
    std::uniform_real_distribution<float> dist(-noise, noise);
    std::vector<float> samples(bits.size() * 5);
    for (size_t i = 0; i < bits.size(); ++i)
        gmskMod_symbol(mod, bits[i], &samples[i * 5], 5);
    for (size_t n = static_cast<size_t>(skip); n < samples.size(); ++n) {
        const float x = (negate ? -samples[n] : samples[n]) + dist(rng);
        const int bit = gmskDemod_sample(demod, x);
        if (bit != GMSK_NO_BIT)
            recovered.push_back(bit);
    }
    gmskMod_destroy(mod);
    gmskDemod_destroy(demod);
    return recovered;
}

// Finds the delay d at which recovered[k] == sent[k - d] (inverted if asked) for every k past the
// clock's settling time. The pulse peaks one bit after its start and the demodulator decides
// near the middle of each bit, so the delay is 0, or -1 when the start phase makes the first
// decision fall before the first bit's pulse has risen; NO_DELAY when there is none.
constexpr int NO_DELAY = 100;
int alignedDelay(const std::vector<int> &sent, const std::vector<int> &recovered, bool inverted) {
    const size_t settle = 40;
    for (int d = -2; d <= 3; ++d) {
        bool all = true;
        size_t compared = 0;
        for (size_t k = settle; k + 5 < recovered.size(); ++k) {
            const ptrdiff_t j = static_cast<ptrdiff_t>(k) - d;
            if (j < 0 || j >= static_cast<ptrdiff_t>(sent.size()))
                continue;
            ++compared;
            if ((recovered[k] != 0) != ((sent[j] != 0) != inverted)) {
                all = false;
                break;
            }
        }
        if (all && compared + 60 > sent.size())
            return d;
    }
    return NO_DELAY;
}

TEST(DstarGmskRoundTrip, RecoversBitsInBothPolarities) {
    std::mt19937 rng(4800);
    std::vector<int> bits(3000);
    for (int &b : bits)
        b = static_cast<int>(rng() % 2);
    struct Case {
        int invert;
        bool negate;
        bool inverted;
        const char *why;
    } cases[] = {
        {0, false, false, "invert off: bit 1 is negative, as the demodulator decides"},
        {1, false, true, "invert on, same discriminator sense: every bit comes out inverted"},
        {1, true, false, "invert on through an inverting discriminator"},
        {0, true, true, "invert off through an inverting discriminator"},
    };
    for (const Case &c : cases) {
        for (int skip = 0; skip < 5; ++skip) {
            for (float noise : {0.0f, 0.2f}) {
                const std::vector<int> got = roundTrip(bits, c.invert, c.negate, skip, noise);
                const int delay = alignedDelay(bits, got, c.inverted);
                EXPECT_TRUE(delay == 0 || delay == -1)
                    << "delay " << delay << ": " << c.why << ", start phase " << skip << ", noise "
                    << noise;
            }
        }
    }
}

// Long runs of equal bits give the clock nothing to steer by; alternating runs give it a
// transition every bit. Both must survive.
TEST(DstarGmskRoundTrip, PreambleAndLongRuns) {
    std::vector<int> bits;
    for (int i = 0; i < 200; ++i)
        bits.push_back(i % 2 == 0 ? 1 : 0);
    for (int run : {1, 2, 3, 8, 30, 100})
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < run; ++i)
                bits.push_back(r % 2);
    for (int skip = 0; skip < 5; ++skip) {
        const std::vector<int> got = roundTrip(bits, 0, false, skip, 0.0f);
        const int delay = alignedDelay(bits, got, false);
        EXPECT_TRUE(delay == 0 || delay == -1) << "delay " << delay << ", start phase " << skip;
    }
}

} // namespace
