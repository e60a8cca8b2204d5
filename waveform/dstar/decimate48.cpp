// Decimator from 48000 to 24000 samples/s: symmetric low-pass FIR, then every second sample.
#include <cstring>

#include "waveform/dstar/decimate48.h"

namespace {

// Kaiser-windowed sinc (beta 6.76, cutoff 9 kHz at 48 kHz), normalised to a DC gain of 1.
// Passband flat within 0.01 dB to 6 kHz, -1.1 dB at 8 kHz, below -71 dB from 12 kHz, the band
// that would fold back into the 24 kHz signal. h[0..23]; h[k] = h[46-k].
constexpr float HALF_TAPS[24] = {
    9.46732609e-05f,  0.0001693126f,   -0.00017259525f, -0.00075939654f,
    -0.000455479426f, 0.00125351752f,  0.00234674236f,  0.0f,
    -0.00442048189f,  -0.00449296363f, 0.00317470663f,  0.0106810183f,
    0.00520392763f,   -0.0121383536f,  -0.0199076007f,  0.0f,
    0.0312706824f,    0.0302366455f,   -0.0209897519f,  -0.0723670921f,
    -0.0384981305f,   0.109913554f,    0.2923545f,      0.37500513f};

constexpr uint32_t CENTER = DSTAR_DECIMATE48_TAPS / 2;

} // namespace

void dstarDecimate48_reset(DStarDecimate48 *decimator) {
    if (decimator)
        std::memset(decimator, 0, sizeof *decimator);
}

size_t dstarDecimate48_process(DStarDecimate48 *decimator, const float *in, size_t count,
                               float *out) {
    if (!decimator || !in || !out)
        return 0;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t position = decimator->position;
        decimator->delay[position] = in[i];
        decimator->delay[position + DSTAR_DECIMATE48_TAPS] = in[i];
        position = position + 1 == DSTAR_DECIMATE48_TAPS ? 0 : position + 1;
        decimator->position = position;
        decimator->phase ^= 1;
        if (decimator->phase)
            continue;
        // window[0] is the oldest sample; the taps are symmetric, so pairs share one multiply.
        const float *window = decimator->delay + position;
        float sum = HALF_TAPS[CENTER] * window[CENTER];
        for (uint32_t k = 0; k < CENTER; ++k)
            sum += HALF_TAPS[k] * (window[k] + window[DSTAR_DECIMATE48_TAPS - 1 - k]);
        out[written++] = sum;
    }
    return written;
}
