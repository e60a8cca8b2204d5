// Receive offset tracker: a fast running mean to find the offset, decisions to hold it.
//
// The GMSK frequency waveform has no DC of its own when ones and zeros are balanced, so the mean
// of the samples is the offset. A preamble (1, 0, 1, 0 ...) is balanced over every pair of bits,
// so there a short mean settles within a few dozen bits; so does it when the offset is so large
// that nearly every bit is decided on one side (a transmission far off frequency, the estimate
// still far away). Data is balanced only on average, and a short mean would follow it. Once the
// bits stop looking like a preamble, and always while a transmission is followed (where a long
// run of equal bits would look one-sided), the estimate is led by the decisions instead: a bit in
// the middle of three equal ones should sit at +level (0) or -level (1), and 1/64 of the
// difference goes into the estimate (about one bit in four is such a middle, so this is a mean
// over about 256 bits). Only run middles are used because their level does not depend on the
// pattern around them, while an isolated bit's does, the more so after a filter or emphasis:
// the error then has no mean of its own whatever the share of ones or the run lengths, and a
// drift of a few hundred hertz per second is followed with a lag of a few per cent of the level.
// Values far below the level (a dropout) are left out.
#include <cfloat>
#include <new>

#include "waveform/dstar/rx_offset.h"

namespace {

constexpr float FAST = 1.0f / (1u << DSTAR_RX_OFFSET_FAST_SHIFT);
constexpr float SLOW = 1.0f / (1u << DSTAR_RX_OFFSET_SLOW_SHIFT);
constexpr float LEVEL_AVERAGE = 1.0f / 64.0f; // share of each run's value in the level
constexpr float SILENT_SHARE = 0.25f;         // below this share of the level: no signal
constexpr uint32_t LEVEL_RUNS = 16;           // run middles that set the level after a reset
constexpr uint32_t HISTORY_BITS = 32;

bool finite(float x) {
    return x <= FLT_MAX && x >= -FLT_MAX;
}

} // namespace

DStarRxOffset *dstarRxOffset_create() {
    DStarRxOffset *offset = new (std::nothrow) DStarRxOffset{};
    dstarRxOffset_reset(offset);
    return offset;
}

void dstarRxOffset_reset(DStarRxOffset *offset) {
    if (!offset)
        return;
    offset->estimate = 0.0f;
    offset->level = 0.0f;
    offset->previous = 0.0f;
    offset->runs = 0;
    offset->fast = 1;
    offset->decided = 0;
    offset->bitCount = 0;
    offset->ones = 0;
    offset->changes = 0;
}

float dstarRxOffset_process(DStarRxOffset *offset, float x) {
    if (!offset)
        return x;
    const float difference = x - offset->estimate;
    if (!finite(difference))
        return x; // a NaN or an infinity would stay in the estimate for good
    if (offset->fast)
        offset->estimate += difference * FAST;
    return difference;
}

void dstarRxOffset_bit(DStarRxOffset *offset, int bit, float value, bool following) {
    if (!offset)
        return;
    const uint32_t in = bit ? 1u : 0u;
    const uint32_t old = offset->decided;
    // The previous bit sits between two equal ones: its value is a run's level, whatever the
    // pattern around it (filters and emphasis give alternations another level than runs).
    const bool runMiddle = offset->bitCount >= 2 && ((old & 1u) == in) && (((old >> 1) & 1u) == in);
    const float middle = offset->previous;
    offset->previous = value;
    const float magnitude = middle < 0.0f ? -middle : middle;
    // A value far below the level carries no signal (a dropout, the carrier gone): it would
    // pull the estimate towards the slicing threshold and the level towards 0.
    if (runMiddle && finite(middle) && magnitude >= offset->level * SILENT_SHARE) {
        // The first run middles after a reset set the level as their plain mean; the estimate
        // follows the decisions only once the level is known.
        const bool known = offset->runs >= LEVEL_RUNS;
        offset->runs += known ? 0 : 1;
        offset->level += (magnitude - offset->level) *
                         (known ? LEVEL_AVERAGE : 1.0f / static_cast<float>(offset->runs));
        if (known && !offset->fast)
            offset->estimate += (middle - (in ? -offset->level : offset->level)) * SLOW;
    }
    // Counts of the 32-bit window kept step by step: the bit that leaves it and the change
    // between the two oldest bits go out, the new bit and its change come in.
    offset->ones += in - (old >> 31);
    offset->changes += (in ^ (old & 1u)) - (((old >> 31) ^ (old >> 30)) & 1u);
    offset->decided = (old << 1) | in;
    if (following) {
        offset->fast = 0;
        return;
    }
    if (offset->bitCount < HISTORY_BITS) {
        offset->bitCount++;
        return; // too few bits to judge: stay fast, as after the reset
    }
    const uint32_t sameSide =
        offset->ones > HISTORY_BITS / 2 ? offset->ones : HISTORY_BITS - offset->ones;
    offset->fast = offset->changes >= DSTAR_RX_OFFSET_PREAMBLE_CHANGES ||
                   sameSide >= DSTAR_RX_OFFSET_ONE_SIDED;
}

void dstarRxOffset_destroy(DStarRxOffset *offset) {
    delete offset;
}
