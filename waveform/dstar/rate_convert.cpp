// Fixed speech-rate converters between 24 kHz and 8 kHz, built on one 48-tap low-pass.
//
// Decimation filters the 24 kHz input and keeps every third output. Interpolation is the
// polyphase form of zero-stuffing by 3 and filtering: output phase p of input sample i uses taps
// p, p + 3, ... p + 45 on inputs i, i - 1, ... i - 15, times 3 for the level lost to the zeros.
// Both read up to 47 (15) samples before the block, which the caller keeps directly in front of
// its input; afterwards the last samples of the block become that history.
#include "waveform/dstar/rate_convert.h"

#include <cstddef>
#include <cstring>

namespace {

// Low-pass for 24 kHz -> 8 kHz, h[0 .. 23]; symmetric (h[k] = h[47 - k]), sum 1.0.
constexpr float RATE_LOWPASS_HALF[RATE_LOWPASS_TAPS / 2] = {
    -0.000565842318f, -0.00119184237f, -0.000686550105f, 0.000939738587f, 0.00235824822f,
    0.0014908351f,    -0.00207002112f, -0.0051628463f,   -0.00318858051f, 0.0042284606f,
    0.0102371201f,    0.00615820289f,  -0.00786127988f,  -0.0187253114f,  -0.0111560477f,
    0.0139752338f,    0.0334879979f,   0.0202917233f,    -0.0258029476f,  -0.0651503056f,
    -0.0430343784f,   0.0624453202f,   0.210663781f,     0.318319291f};

struct Lowpass {
    float h[RATE_LOWPASS_TAPS];
};

constexpr Lowpass makeLowpass() {
    Lowpass l{};
    for (uint32_t k = 0; k < RATE_LOWPASS_TAPS / 2; ++k) {
        l.h[k] = RATE_LOWPASS_HALF[k];
        l.h[RATE_LOWPASS_TAPS - 1 - k] = RATE_LOWPASS_HALF[k];
    }
    return l;
}

// The full 48 taps.
constexpr Lowpass RATE_LOWPASS = makeLowpass();

constexpr uint32_t FACTOR = 3;
constexpr uint32_t TAPS_PER_PHASE = RATE_LOWPASS_TAPS / FACTOR; // 16

} // namespace

void downsample24kTo8k(float *out, float *in, uint32_t n) {
    if (!out || !in || n == 0)
        return;
    const float *h = RATE_LOWPASS.h;
    for (uint32_t i = 0; i < n; ++i) {
        const float *x = in + FACTOR * i; // x[-k] is in[3i - k]
        float y = 0.0f;
        for (uint32_t k = 0; k < RATE_LOWPASS_TAPS; ++k)
            y += x[-static_cast<ptrdiff_t>(k)] * h[k];
        out[i] = y;
    }
    // Signed offsets: for a short block the new history still reaches into the old one.
    const ptrdiff_t total = static_cast<ptrdiff_t>(FACTOR) * n;
    memmove(in - DOWNSAMPLE_HISTORY, in + (total - static_cast<ptrdiff_t>(DOWNSAMPLE_HISTORY)),
            DOWNSAMPLE_HISTORY * sizeof(float));
}

void upsample8kTo24k(float *out, float *in, uint32_t n) {
    if (!out || !in || n == 0)
        return;
    const float *h = RATE_LOWPASS.h;
    for (uint32_t i = 0; i < n; ++i) {
        const float *x = in + i;
        for (uint32_t p = 0; p < FACTOR; ++p) {
            float y = 0.0f;
            for (uint32_t m = 0; m < TAPS_PER_PHASE; ++m)
                y += x[-static_cast<ptrdiff_t>(m)] * h[FACTOR * m + p];
            out[FACTOR * i + p] = 3.0f * y;
        }
    }
    memmove(in - UPSAMPLE_HISTORY,
            in + (static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(UPSAMPLE_HISTORY)),
            UPSAMPLE_HISTORY * sizeof(float));
}
