// Late entry: locks onto a transmission whose radio header went by before reception started.
// Watches the bit stream for the voice frame sync (exact match) and locks only when a second sync
// ends exactly one superframe (2016 bits) after an earlier one; the 21 frames between the two
// syncs are then held for replay, so nothing after the first sync is lost.
// Owned by the receive decoder (one per decoder); same thread rules as the decoder; never
// allocates and never fails.
#pragma once

#include <cstdint>

#include "waveform/dstar/patterns.h"

constexpr uint32_t DSTAR_LATE_RING_BITS = 2048; // >= one superframe plus one sync, power of two

struct DStarLateEntry {
    uint8_t ring[DSTAR_LATE_RING_BITS]; // recent bits, one per byte; index = bit count mod size
    uint32_t written;                   // bits written since the last reset (kept below 2^31)
    uint32_t recent;                    // the last 24 bits, newest in bit 0
    uint32_t replayStart;               // ring index of the first bit of the next frame to replay
    uint8_t replayLeft;                 // frames still to replay (0 ... 21)
};

// Empties the ring and drops any pending replay.
void dstarLate_reset(DStarLateEntry *late);

// Takes one bit (0 or 1). Returns true when this bit ends a voice frame sync that follows another
// one by exactly one superframe; the 21 frames between them are then armed for replay.
bool dstarLate_push(DStarLateEntry *late, uint8_t bit);

// Copies the next held frame (96 bits, one per byte) into frame and tells whether it is the sync
// frame (the last one). Returns false when no frame is left.
bool dstarLate_nextFrame(DStarLateEntry *late, uint8_t *frame, bool *isSyncFrame);
