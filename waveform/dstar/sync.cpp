// D-STAR receive decoder: header search, header collection and voice frames with superframe sync.
//
// In voice, frames are cut every 96 bits and the superframe counter says when the voice frame
// sync is due (frame 0). With realignment on, a due sync is looked for in a window of +-R bits
// around the nominal frame end: the first candidate within maxErrors is taken, so an early sync
// ends the frame before 96 bits and a late one after; the bits of that slot are then dropped and
// the next frame starts right behind the sync. Without a candidate the slot is counted as a miss
// and its first 96 bits become an ordinary frame, the R bits behind them starting the next one.
// A sync within maxErrors at any other frame boundary is accepted too and restarts the count.
// The end pattern is looked for in the first 48 bits of every frame slot, with up to
// endMaxErrors wrong bits (0 by default: exact).
//
// With late entry on, the late-entry watcher sees every bit while no transmission is followed;
// when it locks, the decoder continues in voice right behind the second sync and replays the
// held-back frames, one per incoming bit, ahead of the live frames (a live frame needs 72 bits
// or more, the replay 21).
#include <cstring>

#include "waveform/dstar/sync.h"

namespace {

constexpr uint8_t SATURATED = 255;

void packBits(const uint8_t *bits, size_t count, uint8_t *out) {
    for (size_t i = 0; i < (count + 7) / 8; ++i)
        out[i] = 0;
    for (size_t i = 0; i < count; ++i)
        out[i / 8] |= static_cast<uint8_t>((bits[i] & 1) << (i % 8));
}

void reportSync(DStarRxDecoder *d, int32_t kind, int8_t offset, uint8_t distance) {
    if (!d->callbacks.onSyncEvent)
        return;
    const DStarSyncEvent event{kind, d->frameIndex, offset, distance, d->misses};
    d->callbacks.onSyncEvent(d->callbacks.user, &event);
}

void emitFrame(DStarRxDecoder *d, const uint8_t *bits, bool isSyncFrame) {
    if (!d->callbacks.onVoiceFrame)
        return;
    uint8_t ambe[DSTAR_AMBE_BYTES];
    uint8_t slowData[DSTAR_SLOW_DATA_BYTES];
    packBits(bits, DSTAR_AMBE_BITS, ambe);
    packBits(bits + DSTAR_AMBE_BITS, DSTAR_VOICE_SYNC_BITS, slowData);
    d->callbacks.onVoiceFrame(d->callbacks.user, ambe, slowData, isSyncFrame);
}

// Emits a live frame and moves the superframe counter on.
void emitLiveFrame(DStarRxDecoder *d, bool isSyncFrame) {
    emitFrame(d, d->frameBits, isSyncFrame);
    d->frameIndex =
        isSyncFrame ? 1 : static_cast<uint8_t>((d->frameIndex + 1) % DSTAR_SUPERFRAME_FRAMES);
}

void enterHeaderSearch(DStarRxDecoder *d) {
    d->state = DSTAR_RX_HEADER_SEARCH;
    d->syncWindowLength = 0;
    d->frameBitCount = 0;
    dstarLate_reset(&d->late);
}

void endTransmission(DStarRxDecoder *d) {
    if (!d->endSeen && d->callbacks.onEnd)
        d->callbacks.onEnd(d->callbacks.user);
    d->endSeen = 1;
    enterHeaderSearch(d);
}

void enterVoice(DStarRxDecoder *d, uint8_t frameIndex) {
    d->state = DSTAR_RX_VOICE;
    d->frameBitCount = 0;
    d->frameIndex = frameIndex;
    d->misses = 0;
    d->bestDistance = DSTAR_NO_DISTANCE;
    d->endSeen = 0;
}

// Counts a missed sync; returns true when the transmission was abandoned.
bool missSync(DStarRxDecoder *d, uint8_t distance) {
    if (d->misses < SATURATED)
        d->misses++;
    reportSync(d, DSTAR_SYNC_MISSED, 0, distance);
    if (d->policy.missLimit == 0 || d->misses < d->policy.missLimit)
        return false;
    reportSync(d, DSTAR_SYNC_LOST, 0, distance);
    endTransmission(d);
    return true;
}

// A sync found by the realignment search, `offset` bits from the nominal frame end.
void acceptSearchedSync(DStarRxDecoder *d, int offset, uint8_t distance) {
    d->misses = 0;
    int32_t kind = distance == 0 ? DSTAR_SYNC_EXACT : DSTAR_SYNC_ERRORS;
    if (offset < 0)
        kind = DSTAR_SYNC_EARLY;
    else if (offset > 0)
        kind = DSTAR_SYNC_LATE;
    reportSync(d, kind, static_cast<int8_t>(offset), distance);
    if (offset != 0)
        d->frameIndex = 1; // the slot's bits are dropped; the next frame follows the sync
    else
        emitLiveFrame(d, true);
    d->frameBitCount = 0;
}

void searchHeaderBit(DStarRxDecoder *d, uint8_t bit) {
    if (d->syncWindowLength == DSTAR_SYNC_WINDOW_BITS) {
        std::memmove(d->syncWindow, d->syncWindow + 1, DSTAR_SYNC_WINDOW_BITS - 1);
        d->syncWindow[DSTAR_SYNC_WINDOW_BITS - 1] = bit;
    } else {
        d->syncWindow[d->syncWindowLength++] = bit;
    }
    if (d->syncWindowLength == DSTAR_SYNC_WINDOW_BITS && dstar_isHeaderSync(d->syncWindow)) {
        d->state = DSTAR_RX_HEADER_COLLECT;
        d->headerBitCount = 0;
    }
}

void collectHeaderBit(DStarRxDecoder *d, uint8_t bit) {
    d->headerBits[d->headerBitCount++] = bit;
    if (d->headerBitCount < DSTAR_CODED_HEADER_BITS)
        return;
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t header[DSTAR_HEADER_BYTES];
    packBits(d->headerBits, DSTAR_CODED_HEADER_BITS, coded);
    if (dstar_decodeHeader(coded, header) != DSTAR_OK) {
        d->state = DSTAR_RX_HEADER_SEARCH;
        d->syncWindowLength = 0;
        return;
    }
    enterVoice(d, 0);
    if (d->callbacks.onHeader)
        d->callbacks.onHeader(d->callbacks.user, header);
}

// Late entry locked: continue as behind a sync frame and start the replay of the held frames.
void lockLateEntry(DStarRxDecoder *d) {
    enterVoice(d, 1);
    if (d->callbacks.onLateEntry)
        d->callbacks.onLateEntry(d->callbacks.user);
    const DStarSyncEvent event{DSTAR_SYNC_EXACT, 0, 0, 0, 0};
    if (d->callbacks.onSyncEvent)
        d->callbacks.onSyncEvent(d->callbacks.user, &event);
}

void replayHeldFrame(DStarRxDecoder *d) {
    uint8_t frame[DSTAR_VOICE_FRAME_BITS];
    bool isSyncFrame = false;
    if (dstarLate_nextFrame(&d->late, frame, &isSyncFrame))
        emitFrame(d, frame, isSyncFrame);
}

void voiceBit(DStarRxDecoder *d, uint8_t bit) {
    if (d->frameBitCount >= sizeof d->frameBits)
        d->frameBitCount = 0; // cannot happen with a valid policy; never write past the buffer
    d->frameBits[d->frameBitCount++] = bit;
    const unsigned c = d->frameBitCount;
    if (c == 1)
        d->bestDistance = DSTAR_NO_DISTANCE;
    if (c == DSTAR_END_PATTERN_BITS && dstar_endDistance(d->frameBits) <= d->endMaxErrors) {
        endTransmission(d);
        return;
    }
    if (d->policy.realignEnabled && d->frameIndex == 0) {
        const unsigned r = d->policy.realignBits;
        if (c < DSTAR_VOICE_FRAME_BITS - r || c > DSTAR_VOICE_FRAME_BITS + r)
            return;
        const uint8_t distance = dstar_syncDistance(d->frameBits + c - DSTAR_VOICE_SYNC_BITS);
        if (distance < d->bestDistance)
            d->bestDistance = distance;
        if (distance <= d->policy.maxErrors) {
            acceptSearchedSync(d, static_cast<int>(c) - static_cast<int>(DSTAR_VOICE_FRAME_BITS),
                               distance);
            return;
        }
        if (c < DSTAR_VOICE_FRAME_BITS + r)
            return;
        if (missSync(d, d->bestDistance))
            return;
        emitLiveFrame(d, false);
        std::memmove(d->frameBits, d->frameBits + DSTAR_VOICE_FRAME_BITS, r);
        d->frameBitCount = static_cast<uint8_t>(r);
        d->bestDistance = DSTAR_NO_DISTANCE;
        return;
    }
    if (c != DSTAR_VOICE_FRAME_BITS)
        return;
    const uint8_t distance = dstar_syncDistance(d->frameBits + DSTAR_AMBE_BITS);
    if (distance <= d->policy.maxErrors) {
        d->misses = 0;
        reportSync(d, distance == 0 ? DSTAR_SYNC_EXACT : DSTAR_SYNC_ERRORS, 0, distance);
        emitLiveFrame(d, true);
    } else {
        if (d->frameIndex == 0 && missSync(d, distance))
            return;
        emitLiveFrame(d, false);
    }
    if (d->state == DSTAR_RX_VOICE)
        d->frameBitCount = 0;
}

void pushBit(DStarRxDecoder *d, uint8_t bit) {
    if (d->state == DSTAR_RX_VOICE) {
        if (d->late.replayLeft)
            replayHeldFrame(d);
        voiceBit(d, bit);
        return;
    }
    if (d->state == DSTAR_RX_HEADER_SEARCH)
        searchHeaderBit(d, bit);
    else
        collectHeaderBit(d, bit);
    if (d->lateEntry && d->state != DSTAR_RX_VOICE && dstarLate_push(&d->late, bit)) {
        lockLateEntry(d);
        replayHeldFrame(d);
    }
}

} // namespace

uint8_t dstar_syncDistance(const uint8_t *bits24) {
    if (!bits24)
        return DSTAR_VOICE_SYNC_BITS;
    uint8_t distance = 0;
    for (size_t i = 0; i < DSTAR_VOICE_SYNC_BITS; ++i)
        distance += (bits24[i] & 1) != DSTAR_VOICE_FRAME_SYNC[i];
    return distance;
}

uint8_t dstar_endDistance(const uint8_t *bits48) {
    if (!bits48)
        return DSTAR_END_PATTERN_BITS;
    uint8_t distance = 0;
    for (size_t i = 0; i < DSTAR_END_PATTERN_BITS; ++i)
        distance += (bits48[i] & 1) != DSTAR_END_PATTERN[i];
    return distance;
}

bool dstar_isHeaderSync(const uint8_t *bits31) {
    if (!bits31)
        return false;
    for (size_t i = 0; i < sizeof DSTAR_HEADER_FRAME_SYNC; ++i) {
        if ((bits31[DSTAR_BIT_SYNC_BITS + i] & 1) != DSTAR_HEADER_FRAME_SYNC[i])
            return false;
    }
    size_t errors = 0;
    for (size_t i = 0; i < DSTAR_BIT_SYNC_BITS; ++i)
        errors += (bits31[i] & 1) != ((i & 1) ? 0 : 1);
    return errors <= DSTAR_BIT_SYNC_MAX_ERRORS;
}

void dstarRx_init(DStarRxDecoder *decoder, const DStarRxCallbacks *callbacks) {
    if (!decoder)
        return;
    std::memset(decoder, 0, sizeof *decoder);
    decoder->bestDistance = DSTAR_NO_DISTANCE;
    if (callbacks)
        decoder->callbacks = *callbacks;
}

int dstarRx_setSyncPolicy(DStarRxDecoder *decoder, const DStarRxSyncPolicy *policy) {
    if (!decoder || !policy)
        return DSTAR_ERR_ARGUMENT;
    if (decoder->state != DSTAR_RX_HEADER_SEARCH)
        return DSTAR_ERR_STATE;
    if (policy->maxErrors > DSTAR_VOICE_SYNC_BITS)
        return DSTAR_ERR_RANGE;
    if (policy->realignEnabled) {
        if (policy->realignBits < 1 || policy->realignBits > DSTAR_VOICE_SYNC_BITS)
            return DSTAR_ERR_RANGE;
    } else if (policy->realignBits != 0) {
        return DSTAR_ERR_RANGE;
    }
    decoder->policy = *policy;
    decoder->bestDistance = DSTAR_NO_DISTANCE;
    return DSTAR_OK;
}

int dstarRx_setEndMaxErrors(DStarRxDecoder *decoder, uint8_t maxErrors) {
    if (!decoder)
        return DSTAR_ERR_ARGUMENT;
    if (maxErrors > DSTAR_END_MAX_ERRORS_LIMIT)
        return DSTAR_ERR_RANGE;
    decoder->endMaxErrors = maxErrors;
    return DSTAR_OK;
}

int dstarRx_setLateEntry(DStarRxDecoder *decoder, bool enabled) {
    if (!decoder)
        return DSTAR_ERR_ARGUMENT;
    decoder->lateEntry = enabled ? 1 : 0;
    if (decoder->state != DSTAR_RX_VOICE)
        dstarLate_reset(&decoder->late);
    return DSTAR_OK;
}

int dstarRx_pushBits(DStarRxDecoder *decoder, const uint8_t *bits, size_t count) {
    if (!decoder || (!bits && count > 0))
        return DSTAR_ERR_ARGUMENT;
    for (size_t i = 0; i < count; ++i)
        pushBit(decoder, bits[i] & 1);
    return DSTAR_OK;
}

int dstarRx_takeHeader(DStarRxDecoder *decoder, const uint8_t *header41) {
    if (!decoder || !header41)
        return DSTAR_ERR_ARGUMENT;
    dstarLate_reset(&decoder->late);
    enterVoice(decoder, 0);
    if (decoder->callbacks.onHeader)
        decoder->callbacks.onHeader(decoder->callbacks.user, header41);
    return DSTAR_OK;
}

void dstarRx_reset(DStarRxDecoder *decoder) {
    if (!decoder)
        return;
    decoder->state = DSTAR_RX_HEADER_SEARCH;
    decoder->syncWindowLength = 0;
    decoder->headerBitCount = 0;
    decoder->frameBitCount = 0;
    decoder->frameIndex = 0;
    decoder->misses = 0;
    decoder->bestDistance = DSTAR_NO_DISTANCE;
    decoder->endSeen = 0;
    dstarLate_reset(&decoder->late);
}
