// Impairments radio-sim adds to the receive audio it plays, as a real radio's discriminator output
// carries them: a constant offset (a station off frequency), a linear drift of that offset across
// each clip (a transmitter warming up), and seeded Gaussian noise (a weak signal). They apply to
// the samples of each clip (--rx-audio and play-rx files, after gain and sign), not to the silence
// between clips. Single-threaded: applied once when the files are loaded.
#pragma once

#include <cstdint>
#include <vector>

struct AudioImpairment {
    double offset = 0.0; // added to every sample (full scale: 1.0)
    double drift = 0.0;  // added on top, from 0 at a clip's first sample to this at its last
    double noise = 0.0;  // deviation of the Gaussian noise added (full scale); 0: none
    uint64_t seed = 1;   // of the noise; every clip continues the same sequence
};

// The state of the noise: xorshift64* draws, a Gaussian value as the sum of twelve uniform draws
// minus six, so runs repeat on every platform.
struct ImpairNoise {
    uint64_t state;
};

// Starts the noise sequence of a seed (0 is taken as 1).
void impairNoise_seed(ImpairNoise *noise, uint64_t seed);

// One Gaussian value of deviation 1 (tails cut at 6).
double impairNoise_gaussian(ImpairNoise *noise);

// True when the impairment changes anything.
bool audioImpair_active(const AudioImpairment &impairment);

// Adds offset, drift and noise to the clip in place, drawing the noise from `noise`.
void audioImpair_apply(const AudioImpairment &impairment, ImpairNoise *noise,
                       std::vector<float> *samples);
