// Receive filter: symmetric FIR with a doubled delay line, taps built once at create, one output
// per pair of input samples.
//
// Low-pass: Blackman-windowed sinc, 15 taps, sinc cut-off 3.6 kHz (-3 dB near 2.9 kHz). The GMSK
// frequency waveform of 4800 bit/s has nearly all its power below 2.4 kHz; a response that
// reaches a little above keeps the eye open (little added inter-symbol interference) while most
// of the noise up to 12 kHz goes. Of 11 to 31 taps and cut-offs of 2.4 to 4.8 kHz this found the
// most headers in noise; the matched filter found fewer.
// Matched: the transmitter's Gaussian pulse itself (its own time reverse), which maximises the
// signal-to-noise ratio of an isolated bit but widens the pulse and so adds interference between
// neighbouring bits.
#include <cmath>
#include <cstring>
#include <new>

#include "waveform/dstar/rx_filter.h"

namespace {

constexpr double SAMPLE_RATE = 24000.0;
constexpr double PI = 3.14159265358979323846;

constexpr uint32_t LOWPASS_TAPS = 15;
constexpr double LOWPASS_CUTOFF_HZ = 3600.0;

// The modulator's pulse shaper response (the integers over 32768), 11 samples.
constexpr int GAUSSIAN_PULSE[] = {1001,  3514,  9333, 18751, 28499, 32767,
                                  28499, 18751, 9333, 3514,  1001};

constexpr uint32_t LENGTH = DSTAR_RX_FILTER_LENGTH;
static_assert(LOWPASS_TAPS <= LENGTH, "low-pass longer than the delay line");
// Four partial sums of the dot product, computed side by side (a vector of the compiler's, the
// same code on every target).
typedef float Lanes __attribute__((vector_size(16)));
constexpr uint32_t LANE_COUNT = 4;
static_assert(LENGTH == 4 * LANE_COUNT, "the dot product below adds four vectors");

// Tap k of a response of n taps, stored at the end of the array.
float &tap(DStarRxFilter *f, uint32_t n, uint32_t k) {
    return f->taps[LENGTH - n + k];
}

void buildLowpass(DStarRxFilter *f) {
    f->tapCount = LOWPASS_TAPS;
    const double fc = LOWPASS_CUTOFF_HZ / SAMPLE_RATE;
    const double middle = (LOWPASS_TAPS - 1) / 2.0;
    for (uint32_t k = 0; k < LOWPASS_TAPS; ++k) {
        const double t = k - middle;
        const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * PI * fc * t) / (PI * t);
        const double w = 0.42 - 0.5 * std::cos(2.0 * PI * k / (LOWPASS_TAPS - 1)) +
                         0.08 * std::cos(4.0 * PI * k / (LOWPASS_TAPS - 1));
        tap(f, LOWPASS_TAPS, k) = static_cast<float>(sinc * w);
    }
}

void buildMatched(DStarRxFilter *f) {
    f->tapCount = sizeof GAUSSIAN_PULSE / sizeof GAUSSIAN_PULSE[0];
    for (uint32_t k = 0; k < f->tapCount; ++k)
        tap(f, f->tapCount, k) = static_cast<float>(GAUSSIAN_PULSE[k]);
}

void normalise(DStarRxFilter *f) {
    double sum = 0.0;
    for (float t : f->taps)
        sum += t;
    for (float &t : f->taps)
        t = static_cast<float>(t / sum);
}

} // namespace

DStarRxFilter *dstarRxFilter_create(DStarRxFilterKind kind) {
    if (kind != DSTAR_RX_FILTER_LOWPASS && kind != DSTAR_RX_FILTER_MATCHED)
        return nullptr;
    DStarRxFilter *f = new (std::nothrow) DStarRxFilter{};
    if (!f)
        return nullptr;
    f->kind = kind;
    if (kind == DSTAR_RX_FILTER_LOWPASS)
        buildLowpass(f);
    else
        buildMatched(f);
    normalise(f);
    return f;
}

void dstarRxFilter_reset(DStarRxFilter *filter) {
    if (!filter)
        return;
    std::memset(filter->delay, 0, sizeof filter->delay);
    filter->pair = 0;
    filter->ready = 0.0f;
}

float dstarRxFilter_process(DStarRxFilter *filter, float first, float second) {
    if (!filter)
        return 0.0f;
    // Samples are stored in pairs, after the output that needs them: the window of this output is
    // delay[2 pair + 2 ...], oldest first, and its last two slots still hold the pair of
    // LENGTH samples ago. The dot product runs on what is stored and the two newest taps are
    // corrected afterwards, so no load waits for the store of a sample just taken.
    const uint32_t slot = 2 * filter->pair;
    const float *window = filter->delay + slot + 2;
    Lanes t[LENGTH / LANE_COUNT], w[LENGTH / LANE_COUNT];
    std::memcpy(t, filter->taps, sizeof t);
    std::memcpy(w, window, sizeof w);
    // A tree of additions: the result waits for three vector additions, not four in a row.
    const Lanes sum4 = (t[0] * w[0] + t[1] * w[1]) + (t[2] * w[2] + t[3] * w[3]);
    const float sum = (sum4[0] + sum4[2]) + (sum4[1] + sum4[3]);
    // The output of the previous pair goes out now and this one is kept for the next call: the
    // caller's work on an output then never waits for the additions just started.
    const float out = filter->ready;
    filter->ready = sum + filter->taps[LENGTH - 2] * (first - window[LENGTH - 2]) +
                    filter->taps[LENGTH - 1] * (second - window[LENGTH - 1]);
    filter->delay[slot] = filter->delay[slot + LENGTH] = first;
    filter->delay[slot + 1] = filter->delay[slot + 1 + LENGTH] = second;
    filter->pair = (filter->pair + 1) % (LENGTH / 2);
    return out;
}

double dstarRxFilter_gainAt(const DStarRxFilter *filter, double hertz) {
    if (!filter)
        return 1.0;
    double re = 0.0, im = 0.0;
    for (uint32_t k = 0; k < LENGTH; ++k) {
        const double a = -2.0 * PI * hertz / SAMPLE_RATE * k;
        re += filter->taps[k] * std::cos(a);
        im += filter->taps[k] * std::sin(a);
    }
    return std::sqrt(re * re + im * im);
}

void dstarRxFilter_destroy(DStarRxFilter *filter) {
    delete filter;
}
