// Impairments of a received signal: biquads, emphasis, dropouts, echoes, clipping, resampling.
#include "bench/impairments/impairments.h"

#include <cmath>

namespace {

// Applies one impairment to a copy of a 24 kHz signal. impair adds an offset or drift, then
// Gaussian noise, and sends the result through a switch on the case's kind. The filters share the
// Biquad recurrence, with coefficients from butterworth or firstOrder, and start from zero state
// for each signal. BenchNoise derives its values from the seed alone.
constexpr double RATE = 24000.0;
constexpr double PI = 3.14159265358979323846;
constexpr double EMPHASIS_S = 750e-6;
constexpr double EMPHASIS_TOP_HZ = 8000.0;
constexpr size_t BLOCK = 480; // 20 ms

struct Biquad {
    // Coefficients are already divided by a0. The state lives in the object, so samples must come
    // in order and each signal needs a fresh filter.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other way round, x2 would just equal x1.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Second-order Butterworth (Q = 1/sqrt 2) by the bilinear transform.
Biquad butterworth(double hertz, bool high) {
    // Low-pass at 3000 Hz: w = pi/4, alpha = 0.5, a0 = 1.5, so b0 = 0.098, b1 = 0.195, a1 = -0.943
    // and a2 = 0.333, a gain of 1 at 0 Hz.
    const double w = 2.0 * PI * hertz / RATE;
    const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad q{};
    if (high) {
        // The three b values sum to zero, so a constant offset is filtered out.
        q.b0 = (1.0 + c) / 2.0 / a0;
        q.b1 = -(1.0 + c) / a0;
    } else {
        q.b0 = (1.0 - c) / 2.0 / a0;
        q.b1 = (1.0 - c) / a0;
    }
    q.b2 = q.b0;
    q.a1 = -2.0 * c / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

// First order (1 + s t1) / (1 + s t2) by the bilinear transform.
Biquad firstOrder(double t1, double t2) {
    // b2 and a2 stay zero, which makes the biquad first order. With t1 = 0 and t2 = 750 us, a0 =
    // 37, b0 = b1 = 1/37 and a1 = -35/37.
    const double k = 2.0 * RATE;
    const double a0 = 1.0 + k * t2;
    Biquad q{};
    q.b0 = (1.0 + k * t1) / a0;
    q.b1 = (1.0 - k * t1) / a0;
    q.a1 = (1.0 - k * t2) / a0;
    return q;
}

double rmsOf(const std::vector<float> &x) {
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

void filterAtSameRms(std::vector<float> &x, Biquad q) {
    const double before = rmsOf(x);
    for (float &v : x)
        v = static_cast<float>(q.step(v));
    const double after = rmsOf(x);
    // A silent signal is left alone; scaling it would divide by zero.
    if (after > 0.0)
        for (float &v : x)
            v = static_cast<float>(v * before / after);
}

} // namespace

BenchNoise::BenchNoise(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    // The lowest bit is forced on because xorshift never leaves the all-zero state.
    state = (z ^ (z >> 31)) | 1;
}

double BenchNoise::uniform() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The top 53 bits times 2^-53 give a value from 0 up to, but not including, 1.
    return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
}

double BenchNoise::gaussian() {
    if (haveSpare) {
        haveSpare = false;
        return spare;
    }
    // 1 - uniform() lies above 0, so the logarithm stays finite.
    const double r = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    const double a = 2.0 * PI * uniform();
    spare = r * std::sin(a);
    haveSpare = true;
    return r * std::cos(a);
}

std::vector<float> impair(const std::vector<float> &clean, const ImpairmentCase &c, double noiseRms,
                          uint64_t seed) {
    std::vector<float> x = clean;
    const size_t n = x.size();
    if (c.kind == Impairment::Offset)
        for (float &v : x)
            v = static_cast<float>(v + c.amount * AIR_LEVEL);
    // Amount 0.5 runs from -0.45 at the first sample through 0 in the middle to just under +0.45.
    if (c.kind == Impairment::Drift)
        for (size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(x[i] + c.amount * AIR_LEVEL *
                                                 (2.0 * static_cast<double>(i) / n - 1.0));
    BenchNoise noise(seed);
    if (noiseRms > 0.0)
        for (float &v : x)
            v = static_cast<float>(v + noiseRms * noise.gaussian());
    switch (c.kind) {
    case Impairment::HighPass:
    case Impairment::LowPass: {
        Biquad q = butterworth(c.amount, c.kind == Impairment::HighPass);
        for (float &v : x)
            v = static_cast<float>(q.step(v));
        break;
    }
    case Impairment::PreEmphasis:
        filterAtSameRms(x, firstOrder(EMPHASIS_S, 1.0 / (2.0 * PI * EMPHASIS_TOP_HZ)));
        break;
    case Impairment::DeEmphasis:
        filterAtSameRms(x, firstOrder(0.0, EMPHASIS_S));
        break;
    case Impairment::Dropouts: {
        // A separate generator, so the choice of blocks does not depend on how many noise values
        // were drawn.
        BenchNoise pick(seed ^ 0xD20F);
        for (size_t b = 0; b < n; b += BLOCK) {
            if (pick.uniform() < c.amount)
                for (size_t i = b; i < b + BLOCK && i < n; ++i)
                    x[i] = 0.0f;
        }
        break;
    }
    case Impairment::Echo: {
        const size_t d = static_cast<size_t>(c.extra);
        // Reads come from the untouched x; writing in place would echo the echoes. The first d
        // samples have none.
        std::vector<float> y = x;
        for (size_t i = d; i < n; ++i)
            y[i] = static_cast<float>(x[i] + c.amount * x[i - d]);
        x = y;
        break;
    }
    case Impairment::Level:
        for (float &v : x) {
            const double s = v * c.amount;
            v = static_cast<float>(s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s));
        }
        break;
    case Impairment::Clock: {
        std::vector<float> y;
        const double step = 1.0 + c.amount * 1e-6;
        // Linear interpolation needs x[i + 1], hence the bound. At +2000 ppm the step is 1.002, so
        // 24000 samples shrink to about 23952.
        for (double t = 0.0; t + 1.0 < static_cast<double>(n); t += step) {
            const size_t i = static_cast<size_t>(t);
            const double f = t - static_cast<double>(i);
            y.push_back(static_cast<float>(x[i] * (1.0 - f) + x[i + 1] * f));
        }
        x = y;
        break;
    }
    default:
        break;
    }
    return x;
}
