// Receive filter: a symmetric FIR in front of the bit clock that keeps the 4800 bit/s GMSK signal
// and removes the discriminator noise outside it (at 24 kHz the raw samples carry noise up to
// 12 kHz, while the signal lies below about 3 kHz), then keeps every second output: what is left
// fits well within the 6 kHz of a 12 kHz rate, and the bit clock has half the samples to look at.
// Two responses: a low-pass and the filter matched to the transmitter's Gaussian frequency pulse.
// The record owns its taps and delay line; one thread at a time; process never allocates. create
// returns nullptr for an unknown kind or when out of memory.
#pragma once

#include <cstdint>

enum DStarRxFilterKind : uint8_t {
    DSTAR_RX_FILTER_LOWPASS = 0, // windowed-sinc low-pass: -3 dB near 2.9 kHz, -60 dB from 8 kHz
    DSTAR_RX_FILTER_MATCHED = 1, // the transmitter's 11-sample Gaussian pulse
};

// Length of the delay line and of the tap array. Shorter responses sit at the end of the tap
// array (the newest samples) behind zeros, so every output is one fixed-length dot product.
constexpr uint32_t DSTAR_RX_FILTER_LENGTH = 16;

struct DStarRxFilter {
    float taps[DSTAR_RX_FILTER_LENGTH]; // taps[15] weighs the newest sample; DC gain 1
    uint32_t tapCount;                  // non-zero taps, at the end of the array; odd, symmetric
    float delay[2 * DSTAR_RX_FILTER_LENGTH]; // each sample stored twice: a window is contiguous
    uint32_t pair;                           // slot pair of the next two samples, 0 ... LENGTH/2-1
    float ready;                             // the output computed at the last pair, not yet out
    uint8_t kind;                            // DStarRxFilterKind
};

DStarRxFilter *dstarRxFilter_create(DStarRxFilterKind kind);

// Clears the delay line; keeps the taps.
void dstarRxFilter_reset(DStarRxFilter *filter);

// Two consecutive 24 kHz samples in, one filtered 12 kHz sample out (delayed by
// (tapCount - 1) / 2 + 2 input samples behind the second). A null filter returns 0.
float dstarRxFilter_process(DStarRxFilter *filter, float first, float second);

// Gain of the filter at a frequency in Hz (24 kHz sampling), as a factor.
double dstarRxFilter_gainAt(const DStarRxFilter *filter, double hertz);

void dstarRxFilter_destroy(DStarRxFilter *filter);
