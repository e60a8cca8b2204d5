// Decimator from 48000 to 24000 samples/s for FM-discriminator recordings: a 47-tap low-pass
// (flat to 6 kHz, at least 71 dB down from 12 kHz) followed by keeping every second sample.
// The record is the filter state; the caller owns it. One thread at a time; never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t DSTAR_DECIMATE48_TAPS = 47;

struct DStarDecimate48 {
    float delay[2 * DSTAR_DECIMATE48_TAPS]; // each sample stored twice, so a window is contiguous
    uint32_t position;                      // slot of the next sample, 0 ... TAPS-1
    uint32_t phase;                         // input samples since the last output (0 or 1)
};

// Clears the filter history; the next output comes after two input samples.
void dstarDecimate48_reset(DStarDecimate48 *decimator);

// Filters count input samples and writes one output per two inputs (the phase carries over
// between calls); out needs room for count / 2 + 1 samples. Returns the number written, 0 for a
// missing argument.
size_t dstarDecimate48_process(DStarDecimate48 *decimator, const float *in, size_t count,
                               float *out);
