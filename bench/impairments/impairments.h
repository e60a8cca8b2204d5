// Impairments of a received D-STAR signal as real radios give them: frequency offset and drift,
// audio filters and emphasis, dropouts, echoes, level and clipping, sample-clock error, and white
// noise. Each works on a 24 kHz discriminator signal in place (the clock error returns a new
// length). Seeded; the same result on every machine.
#pragma once

#include <cstdint>
#include <vector>

enum class Impairment {
    None,
    Offset,      // amount x level added
    Drift,       // from -amount to +amount x level, linearly across the signal
    HighPass,    // second-order Butterworth, amount Hz
    LowPass,     // second-order Butterworth, amount Hz
    PreEmphasis, // first-order 750 us boost (to 8 kHz), output at the input's RMS
    DeEmphasis,  // first-order 750 us cut, output at the input's RMS
    Dropouts,    // amount share of 20 ms blocks replaced by silence
    Echo,        // a second path at amount x level, delayed by `extra` samples
    Level,       // times amount, then clipped at +-1.0
    Clock,       // sample clock off by amount ppm
};

struct ImpairmentCase {
    const char *name;
    Impairment kind;
    double amount;
    double extra;
};

// The modulator's peak level: offsets are given in units of it.
constexpr double AIR_LEVEL = 0.9;

// Applies the impairment; offsets and drift before the noise, everything else after it (as a
// radio's audio path filters what its discriminator gives, noise included).
std::vector<float> impair(const std::vector<float> &clean, const ImpairmentCase &c, double noiseRms,
                          uint64_t seed);

// Deterministic noise: splitmix64 seed, xorshift64* draws, Box-Muller pairs.
struct BenchNoise {
    uint64_t state;
    bool haveSpare = false;
    double spare = 0.0;
    explicit BenchNoise(uint64_t seed);
    double uniform();
    double gaussian();
};
