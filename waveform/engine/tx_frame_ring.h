// Transmit frame ring: the TxFrameScheduler record (the transmit bit stream's state) and its ring
// of encoded AMBE frames ordered by sequence number, with the rules by which frames enter it.
// Pure functions over the record; owned and used by the scheduler thread only.
#pragma once

#include <cstdint>

#include "waveform/dstar/patterns.h"
#include "waveform/dstar/tx_header.h"
#include "waveform/engine/engine_limits.h"

enum TxFrameState : uint32_t {
    TX_FRAMES_IDLE = 0,   // nothing queued
    TX_FRAMES_HEADER = 1, // header bits queued, no voice frame yet
    TX_FRAMES_VOICE = 2,  // voice frames being sent
    TX_FRAMES_END = 3,    // end pattern queued
};

struct TxRingEntry {
    uint8_t ambe[DSTAR_AMBE_BYTES];
    uint64_t sequence; // encode sequence number of the frame
    uint32_t valid;    // the vocoder returned all 9 bytes
};

struct TxFrameScheduler {
    uint32_t state;      // TxFrameState
    uint32_t framesSent; // voice frames modulated in this transmission (slow-data schedule)
    TxRingEntry ring[TX_FRAME_RING_SIZE];
    uint32_t ringRead;     // index of the oldest entry
    uint32_t ringCount;    // entries in the ring
    uint64_t nextSequence; // sequence the next voice frame slot wants
    uint32_t headerMark;   // TX4 level right after the header bits were queued
    uint32_t preambleSamples;
    uint32_t prerollFrames;   // frames added while the state was 1
    uint32_t nullFrames;      // voice frames sent with the null pattern
    uint32_t underflows;      // slots with no frame for nextSequence
    uint32_t overflows;       // ring full (oldest dropped) or no room in TX4
    uint32_t sequenceErrors;  // frames refused or skipped as too old
    uint32_t discardedFrames; // frames given up by the drain
    uint32_t ambeQueueMax;    // largest ringCount
    uint32_t sampleQueueMax;  // largest TX4 level right after modulating
    DStarTxHeader header;     // the transmission's header and message
};

// Everything zero (state 0, empty ring).
void txRing_clear(TxFrameScheduler *frames);
// Adds frame q (ambe: 9 bytes, or nullptr for the null pattern). Ignored unless the state is 1 or
// 2; refused as a sequence error when older than nextSequence or not newer than the newest entry;
// a full ring drops its oldest entry (an overflow).
void txRing_add(TxFrameScheduler *frames, uint64_t q, const uint8_t *ambe, bool valid);
// The oldest entry, nullptr when empty.
const TxRingEntry *txRing_oldest(const TxFrameScheduler *frames);
void txRing_dropOldest(TxFrameScheduler *frames);
// Empties the ring; returns how many entries it held.
uint32_t txRing_discardAll(TxFrameScheduler *frames);
