// GMSK modem: the modulator (one bit in, five shaped samples out) and the demodulator (one
// 24 kHz FM-discriminator sample in, at most one bit out, with its own bit-clock recovery).
// Each object owns its state; both are used only from the engine's scheduler thread, no locking.
// create returns nullptr when out of memory; null objects are reported with an error-colour line
// ("NULL GMSK_MOD", "NULL GMSK_DEMOD") where the operation has nothing to return.
#pragma once

#include <cstdint>

#include "waveform/dstar/fir_filter.h"

// 24000 samples/s over 4800 bit/s.
constexpr uint32_t GMSK_SAMPLES_PER_SYMBOL = 5;
// Result of gmskDemod_sample when no bit is decided at this sample.
constexpr int GMSK_NO_BIT = 2;

struct GMSK_MOD {
    int32_t invert;   // 0: bit 1 is sent as the negative level; non-zero: as the positive level
    FirFilter *pulse; // Gaussian pulse shaper, 15 taps, one call per output sample
};

struct GMSK_DEMOD {
    uint32_t clock;       // bit-clock phase accumulator, one bit per 0x10000
    int32_t previousSign; // 1 if the previous sample was > 0, else 0
};

// invert = 0 and a fresh pulse filter.
GMSK_MOD *gmskMod_create();

// Writes the GMSK_SAMPLES_PER_SYMBOL samples of one bit (any non-zero bit is 1) into out, which
// holds `length` floats, and returns the number written (5). A length other than 5 prints
// "Length!= GMSK_SAMPLES_PER_SYMBOL" (error colour); with fewer than 5 floats of room nothing is
// written or shaped and 0 is returned. A null modulator or out returns 0.
int gmskMod_symbol(GMSK_MOD *mod, int bit, float *out, uint32_t length);

// Samples the pulse shaper still holds after the last bit: the 11-sample pulse of the last bit
// minus the bit's own 5 samples.
constexpr uint32_t GMSK_FLUSH_SAMPLES = 6;

// Writes the GMSK_FLUSH_SAMPLES samples that complete the pulses of the bits already sent (the
// shaper is fed silence) into out, which holds `length` floats, and returns the number written.
// With less room than GMSK_FLUSH_SAMPLES, or a null modulator or out, nothing is written and 0 is
// returned. Afterwards the shaper holds only silence, as after a reset.
int gmskMod_flush(GMSK_MOD *mod, float *out, uint32_t length);

// Clears the pulse filter so no tail of an earlier burst leaks out; keeps invert. Null is ignored.
void gmskMod_reset(GMSK_MOD *mod);

// Destroys the pulse filter, then the record; null prints "NULL GMSK_MOD" (error colour).
void gmskMod_destroy(GMSK_MOD *mod);

// clock = 0, previousSign = 0.
GMSK_DEMOD *gmskDemod_create();

// One discriminator sample in; returns 0 or 1 for a decided bit (1 for a sample <= 0.0), or
// GMSK_NO_BIT. A null demodulator returns GMSK_NO_BIT.
int gmskDemod_sample(GMSK_DEMOD *demod, float x);

// Back to the state after create. Null is ignored.
void gmskDemod_reset(GMSK_DEMOD *demod);

// Frees the record; null prints "NULL GMSK_DEMOD" (error colour).
void gmskDemod_destroy(GMSK_DEMOD *demod);
