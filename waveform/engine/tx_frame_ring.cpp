// Transmit frame ring: entries ordered by sequence number, oldest at ringRead.
#include "waveform/engine/tx_frame_ring.h"

#include <cstring>

// Keeps encoded frames in rising sequence order: new ones join behind the newest, old ones leave
// at the front, so the slot logic needs to look at the oldest entry alone. ringRead and ringCount
// together define the live entries, wrapping at TX_FRAME_RING_SIZE, and array elements outside
// them hold stale data. Admission also depends on nextSequence, which the sending side moves on
// with every slot it fills.
void txRing_clear(TxFrameScheduler *frames) {
    *frames = TxFrameScheduler{};
}

const TxRingEntry *txRing_oldest(const TxFrameScheduler *frames) {
    return frames->ringCount ? &frames->ring[frames->ringRead] : nullptr;
}

void txRing_dropOldest(TxFrameScheduler *frames) {
    if (!frames->ringCount)
        return;
    frames->ringRead = (frames->ringRead + 1) % TX_FRAME_RING_SIZE;
    --frames->ringCount;
}

uint32_t txRing_discardAll(TxFrameScheduler *frames) {
    const uint32_t count = frames->ringCount;
    frames->ringRead = 0;
    frames->ringCount = 0;
    return count;
}

void txRing_add(TxFrameScheduler *frames, uint64_t q, const uint8_t *ambe, bool valid) {
    if (frames->state != TX_FRAMES_HEADER && frames->state != TX_FRAMES_VOICE)
        return;
    if (q < frames->nextSequence) {
        ++frames->sequenceErrors;
        return;
    }
    if (frames->ringCount) {
        const uint32_t newest = (frames->ringRead + frames->ringCount - 1) % TX_FRAME_RING_SIZE;
        if (q <= frames->ring[newest].sequence) {
            ++frames->sequenceErrors;
            return;
        }
    }
    if (frames->ringCount == TX_FRAME_RING_SIZE) {
        const uint64_t dropped = frames->ring[frames->ringRead].sequence;
        txRing_dropOldest(frames);
        ++frames->overflows;
        // The evicted frame can no longer fill its slot, so the wanted sequence jumps past it
        // instead of spending a null frame on it. With nextSequence 8 and frame 10 evicted, the
        // next slot wants 11.
        if (dropped >= frames->nextSequence)
            frames->nextSequence = dropped + 1;
    }
    TxRingEntry &entry = frames->ring[(frames->ringRead + frames->ringCount) % TX_FRAME_RING_SIZE];
    entry.sequence = q;
    entry.valid = valid ? 1 : 0;
    std::memcpy(entry.ambe, ambe ? ambe : DSTAR_NULL_AMBE, DSTAR_AMBE_BYTES);
    ++frames->ringCount;
    if (frames->state == TX_FRAMES_HEADER)
        ++frames->prerollFrames;
    if (frames->ringCount > frames->ambeQueueMax)
        frames->ambeQueueMax = frames->ringCount;
}
