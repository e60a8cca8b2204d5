// Receive bit clock with soft decisions: one filtered discriminator sample at 12 kHz (2.5 samples
// per bit) in, at most one bit out together with the signal value at the decision instant,
// interpolated between samples. The clock is steered by the timing error of every zero crossing,
// measured to a fraction of a sample and averaged over many transitions, instead of a fixed nudge
// per sign change.
// The record is the whole state; one thread at a time; process never allocates. create returns
// nullptr when out of memory.
#pragma once

#include <cstdint>

constexpr uint32_t DSTAR_RX_CLOCK_PERIOD = 0x10000; // one bit of phase
constexpr uint32_t DSTAR_RX_CLOCK_GAIN_SHIFT = 4;   // 1/16 of each crossing's error is taken
constexpr uint32_t DSTAR_RX_CLOCK_START_SHIFT = 2;  // 1/4 during the first crossings after a reset
constexpr uint32_t DSTAR_RX_CLOCK_START_CROSSINGS = 64;

struct DStarRxClock {
    uint32_t phase; // bit-clock phase, one bit per DSTAR_RX_CLOCK_PERIOD; a bit is decided at wrap
    float previous; // the previous input sample
    uint32_t crossings; // zero crossings since the reset, counted up to the start phase's end
};

DStarRxClock *dstarRxClock_create();

// Phase 0, no previous sample, the fast start again.
void dstarRxClock_reset(DStarRxClock *clock);

// One sample in. Returns 0 or 1 for a decided bit (1 for a value <= 0, as the GMSK
// demodulator decides) with *value the signal value at the decision instant, or 2 when no bit is
// decided at this sample (value untouched). A null clock or value returns 2.
int dstarRxClock_process(DStarRxClock *clock, float x, float *value);

void dstarRxClock_destroy(DStarRxClock *clock);
