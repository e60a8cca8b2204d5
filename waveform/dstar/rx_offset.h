// Receive offset tracker: estimates the constant part (DC) of the filtered discriminator signal
// that a transmitter off frequency adds, and takes it off before the bit clock, the slicing and
// the soft values. Before a transmission is followed it is fast while the decided bits look like
// a preamble or nearly all fall on one side (the offset still pulls them there); otherwise it is
// slow and led by the decisions, so a drifting offset is followed but neither long runs of equal
// bits nor data with more ones than zeros move it.
// The record is the whole state; one thread at a time; process never allocates. create returns
// nullptr when out of memory.
#pragma once

#include <cstdint>

// Share of each sample in the fast mean, as a power of two (per 12 kHz sample: about 13 bits).
constexpr uint32_t DSTAR_RX_OFFSET_FAST_SHIFT = 5;
// Share of each run middle's error in the slow estimate, as a power of two (64 run middles,
// about 256 bits).
constexpr uint32_t DSTAR_RX_OFFSET_SLOW_SHIFT = 6;
// Of the 31 places between the latest 32 decided bits, at least this many where the bit changes:
// a preamble (a superframe sync or voice data has shorter stretches of 1, 0, 1, 0).
constexpr uint32_t DSTAR_RX_OFFSET_PREAMBLE_CHANGES = 28;
// Of the latest 32 decided bits, at least this many on the same side: the offset is off.
constexpr uint32_t DSTAR_RX_OFFSET_ONE_SIDED = 26;

struct DStarRxOffset {
    float estimate;    // the offset, in signal units
    float level;       // running mean of the magnitude in the middle of runs of 3, signal units
    float previous;    // the value of the latest decided bit
    uint32_t runs;     // run middles since the reset, counted up to 16 (the level is known then)
    uint8_t fast;      // 1: the running mean of the samples; 0: led by the decisions
    uint32_t decided;  // the latest 32 decided bits, the newest in bit 0
    uint32_t bitCount; // decided bits since the reset, counted up to 32
    uint32_t ones;     // ones among the latest 32 decided bits
    uint32_t changes;  // places among them where the bit changes (of 31)
};

DStarRxOffset *dstarRxOffset_create();

// Estimate 0, level 0, fast, no bits.
void dstarRxOffset_reset(DStarRxOffset *offset);

// One filtered sample in, the same sample without the estimated offset out. A null tracker
// returns x; a NaN or infinite sample passes unchanged and stays out of the estimate.
float dstarRxOffset_process(DStarRxOffset *offset, float x);

// Notes a bit the clock decided from the corrected samples (1 for a value <= 0) with its value;
// moves the estimate by the decision's error when slow, and picks the speed for what follows.
// While `following` a transmission (its header was found) the tracker stays slow: a preamble is
// over by then, and a run of equal bits must not be taken for an offset.
void dstarRxOffset_bit(DStarRxOffset *offset, int bit, float value, bool following);

void dstarRxOffset_destroy(DStarRxOffset *offset);
