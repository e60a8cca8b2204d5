// FirFilter: a float FIR filter with a long delay line, used by the GMSK modulator's pulse shaper.
// Owns its copy of the taps and its history. Used from one thread at a time (the engine's scheduler
// thread); no locking. create returns nullptr on bad arguments or when out of memory; process on a
// null filter prints "NULL FIlter object" (error colour) and passes the sample through.
#pragma once

#include <cstdint>

// The delay line holds FIR_HISTORY_FACTOR times the tap count, so it is shifted back only once
// every (FIR_HISTORY_FACTOR - 1) * N samples.
constexpr uint32_t FIR_HISTORY_FACTOR = 20;
// Largest accepted tap count (keeps the history size far from overflow).
constexpr uint32_t FIR_MAX_TAPS = 4096;

struct FirFilter {
    float *taps;         // coefficients, tapCount of them; taps[0] weighs the oldest sample
    uint32_t tapCount;   // N, number of taps
    float *history;      // delay line of capacity samples; starts all zero
    uint32_t writeIndex; // next history slot to write (sample index); starts at N
    uint32_t capacity;   // FIR_HISTORY_FACTOR * N samples
};

// Copies `count` taps (1 ... FIR_MAX_TAPS) and allocates a zeroed history; nullptr on a null
// tap array, a count out of range or no memory.
FirFilter *firFilter_create(const float *taps, uint32_t count);

// Filters one sample and returns the output sample. Never allocates.
float firFilter_process(FirFilter *filter, float x);

// Zeroes the history and sets writeIndex back to N, as after create. A null filter is ignored.
void firFilter_reset(FirFilter *filter);

// Frees taps, history and the record; null prints "NULL FIlter object" (error colour).
void firFilter_destroy(FirFilter *filter);
