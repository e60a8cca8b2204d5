// GMSK modulator: each bit becomes one level sample followed by four zeros (5 samples per bit at
// 24 kHz), shaped by a Gaussian pulse; the result is the frequency-control waveform that the
// radio's FM modulator turns into GMSK.
#include <new>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/dstar/gmsk.h"

namespace {

// Gaussian pulse for BT 0.5 at 5 samples per bit, in units of 1/32768. Tap 0 weighs the oldest of
// the last 15 samples, so the 11-sample pulse starts on the impulse's own sample; the four leading
// zero taps only pad the filter length.
constexpr int GMSK_PULSE_TAPS_Q15[15] = {0,     0,     0,     0,     1001, 3514, 9333, 18751,
                                         28499, 32767, 28499, 18751, 9333, 3514, 1001};
constexpr uint32_t GMSK_PULSE_TAP_COUNT = 15;

// Level of the impulse that starts each bit: bit 1 negative, bit 0 positive (before inversion).
constexpr float GMSK_LEVEL = 0.9f;

} // namespace

GMSK_MOD *gmskMod_create() {
    float taps[GMSK_PULSE_TAP_COUNT];
    for (uint32_t k = 0; k < GMSK_PULSE_TAP_COUNT; ++k)
        taps[k] = static_cast<float>(GMSK_PULSE_TAPS_Q15[k]) / 32768.0f;
    GMSK_MOD *mod = new (std::nothrow) GMSK_MOD{};
    if (!mod)
        return nullptr;
    mod->pulse = firFilter_create(taps, GMSK_PULSE_TAP_COUNT);
    if (!mod->pulse) {
        delete mod;
        return nullptr;
    }
    return mod;
}

int gmskMod_symbol(GMSK_MOD *mod, int bit, float *out, uint32_t length) {
    if (length != GMSK_SAMPLES_PER_SYMBOL)
        logPrintf(ANSI_RED "Length!= GMSK_SAMPLES_PER_SYMBOL" ANSI_RESET);
    if (!mod || !mod->pulse || !out || length < GMSK_SAMPLES_PER_SYMBOL)
        return 0;
    bool one = bit != 0;
    if (mod->invert)
        one = !one;
    out[0] = firFilter_process(mod->pulse, one ? -GMSK_LEVEL : GMSK_LEVEL);
    for (uint32_t i = 1; i < GMSK_SAMPLES_PER_SYMBOL; ++i)
        out[i] = firFilter_process(mod->pulse, 0.0f);
    return static_cast<int>(GMSK_SAMPLES_PER_SYMBOL);
}

// The pulse spans the taps after the four leading zeros; a bit's own samples cover its first 5.
static_assert(GMSK_FLUSH_SAMPLES == GMSK_PULSE_TAP_COUNT - 4 - GMSK_SAMPLES_PER_SYMBOL,
              "the flush covers the rest of the last pulse");

int gmskMod_flush(GMSK_MOD *mod, float *out, uint32_t length) {
    if (!mod || !mod->pulse || !out || length < GMSK_FLUSH_SAMPLES)
        return 0;
    for (uint32_t i = 0; i < GMSK_FLUSH_SAMPLES; ++i)
        out[i] = firFilter_process(mod->pulse, 0.0f);
    return static_cast<int>(GMSK_FLUSH_SAMPLES);
}

void gmskMod_reset(GMSK_MOD *mod) {
    if (!mod)
        return;
    firFilter_reset(mod->pulse);
}

void gmskMod_destroy(GMSK_MOD *mod) {
    if (!mod) {
        logPrintf(ANSI_RED "NULL GMSK_MOD" ANSI_RESET "\n");
        return;
    }
    if (mod->pulse)
        firFilter_destroy(mod->pulse);
    delete mod;
}
