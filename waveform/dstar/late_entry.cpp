// Late entry: locks onto a transmission whose radio header went by before reception started.
//
// The ring keeps the last 2048 bits. A candidate needs no state of its own: when the newest 24
// bits are the voice frame sync, the 24 bits that ended exactly one superframe earlier are looked
// up in the ring. Two exact syncs 2016 bits apart by chance have a probability of 2^-48 per bit,
// so noise does not lock. On a lock the 2016 bits between the two syncs are still in the ring:
// frames 1 ... 20 and the frame that carries the second sync, replayed one frame per call.
#include <cstring>

#include "waveform/dstar/late_entry.h"

namespace {

constexpr uint32_t RING_MASK = DSTAR_LATE_RING_BITS - 1;
constexpr uint32_t SYNC_MASK = (1u << DSTAR_VOICE_SYNC_BITS) - 1;
constexpr uint32_t NEEDED_BITS = DSTAR_SUPERFRAME_BITS + DSTAR_VOICE_SYNC_BITS;
static_assert(NEEDED_BITS <= DSTAR_LATE_RING_BITS, "ring too small for a superframe and a sync");
// `written` counts on for days of bits; it steps back by whole rings before it could overflow.
constexpr uint32_t WRITTEN_WRAP = 0x80000000u;

constexpr uint32_t syncWord() {
    uint32_t word = 0;
    for (uint8_t bit : DSTAR_VOICE_FRAME_SYNC)
        word = (word << 1) | bit;
    return word;
}
constexpr uint32_t SYNC_WORD = syncWord();

// True when the 24 ring bits ending just before ring index `end` are the voice frame sync.
bool syncEndsAt(const DStarLateEntry *late, uint32_t end) {
    uint32_t start = end - DSTAR_VOICE_SYNC_BITS;
    for (uint32_t i = 0; i < DSTAR_VOICE_SYNC_BITS; ++i) {
        if (late->ring[(start + i) & RING_MASK] != DSTAR_VOICE_FRAME_SYNC[i])
            return false;
    }
    return true;
}

} // namespace

void dstarLate_reset(DStarLateEntry *late) {
    if (!late)
        return;
    std::memset(late, 0, sizeof *late);
}

bool dstarLate_push(DStarLateEntry *late, uint8_t bit) {
    if (!late)
        return false;
    bit &= 1;
    late->ring[late->written & RING_MASK] = bit;
    late->written++;
    if (late->written >= WRITTEN_WRAP)
        late->written -= DSTAR_LATE_RING_BITS; // same ring index, still far above NEEDED_BITS
    late->recent = ((late->recent << 1) | bit) & SYNC_MASK;
    if (late->recent != SYNC_WORD || late->written < NEEDED_BITS)
        return false;
    const uint32_t end = late->written; // one past the newest bit
    if (!syncEndsAt(late, end - DSTAR_SUPERFRAME_BITS))
        return false;
    late->replayStart = (end - DSTAR_SUPERFRAME_BITS) & RING_MASK;
    late->replayLeft = DSTAR_SUPERFRAME_FRAMES;
    return true;
}

bool dstarLate_nextFrame(DStarLateEntry *late, uint8_t *frame, bool *isSyncFrame) {
    if (!late || !frame || !isSyncFrame || late->replayLeft == 0)
        return false;
    for (uint32_t i = 0; i < DSTAR_VOICE_FRAME_BITS; ++i)
        frame[i] = late->ring[(late->replayStart + i) & RING_MASK];
    late->replayStart = (late->replayStart + DSTAR_VOICE_FRAME_BITS) & RING_MASK;
    late->replayLeft--;
    *isSyncFrame = late->replayLeft == 0;
    return true;
}
