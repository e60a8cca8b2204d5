// Offset, drift and noise on radio-sim's receive audio.
#include "tools/radio-sim/audio_impair.h"

#include <cstddef>

// Changes the samples of a clip in place, drawing noise from a state that carries on from one call
// to the next, so seeding has to come before the first draw. A zero state would stay zero through
// the shifts and xors, which is why seed 0 becomes 1.
void impairNoise_seed(ImpairNoise *noise, uint64_t seed) {
    noise->state = seed != 0 ? seed : 1;
}

double impairNoise_gaussian(ImpairNoise *noise) {
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) {
        noise->state ^= noise->state >> 12;
        noise->state ^= noise->state << 25;
        noise->state ^= noise->state >> 27;
        const uint64_t draw = noise->state * 0x2545F4914F6CDD1DULL;
        sum += static_cast<double>(draw >> 11) / 9007199254740992.0; // 2^53
    }
    // Twelve draws in [0, 1) have mean 6 and variance 12 * 1/12 = 1.
    return sum - 6.0;
}

bool audioImpair_active(const AudioImpairment &impairment) {
    return impairment.offset != 0.0 || impairment.drift != 0.0 || impairment.noise != 0.0;
}

void audioImpair_apply(const AudioImpairment &impairment, ImpairNoise *noise,
                       std::vector<float> *samples) {
    const size_t n = samples->size();
    // With 5 samples and a drift of 0.4 the step is 0.1, so the last sample gets 0.4. The guard
    // keeps n - 1 from being zero, or from wrapping on an empty clip.
    const double step = n > 1 ? impairment.drift / static_cast<double>(n - 1) : 0.0;
    for (size_t i = 0; i < n; ++i) {
        double x = (*samples)[i] + impairment.offset + step * static_cast<double>(i);
        if (impairment.noise != 0.0) {
            x += impairment.noise * impairNoise_gaussian(noise);
        }
        (*samples)[i] = static_cast<float>(x);
    }
}
