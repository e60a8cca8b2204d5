// Whole transmissions as 24 kHz discriminator samples, built with the framing library's transmit
// side and the GMSK modulator, for the benchmarks and the engine fuzzer. Runs on the caller's
// thread; every call builds its own codec and modulator.
#pragma once

#include <cstddef>
#include <vector>

struct AirTransmission {
    // The station (dstarCodec_setStation; null takes the codec's default).
    const char *mycall = nullptr;
    const char *suffix = nullptr;
    const char *urcall = nullptr;
    const char *rpt1 = nullptr;
    const char *rpt2 = nullptr;
    const char *message = nullptr;
    size_t frames = 0;       // voice frames after the header, each with the null AMBE pattern
    bool endPattern = false; // the end pattern after the last frame
    // Samples after the last bit: the modulator's flush when there is room for it
    // (GMSK_FLUSH_SAMPLES), then silence.
    size_t tail = 0;
    // Modulated inverted, as the service transmits, then negated, as a receiver's discriminator
    // gives it back.
    bool throughRadio = false;
};

// Preamble, header, voice frames, end pattern (if asked) and tail, modulated.
std::vector<float> airSamples_transmission(const AirTransmission &t);
