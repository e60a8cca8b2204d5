// DStarCodec: the D-STAR framing context; station settings, transmit header, per-bit receive
// events and the pairing of slow-data halves into blocks.
//
// Slow data is decoded per generation: every superframe start, realignment, radio header, late
// entry lock and reset starts a new one, which drops a pending half and restarts the message and
// header decoders, so halves from different superframes are never joined. The GPS text runs on
// across superframes; only a new transmission, a realignment (characters lost) or a reset
// restarts it.
//
// Holding voice: with holdAfterMiss, the voice part of every frame cut while the decoder counts
// missed syncs (fewer than HOLD_MISSES of them), or since a frame the receive chain called
// suspect (it looked like noise) until the next sync, goes into a ring instead of the events;
// slow data is still decoded when the frame is cut. A frame cut with no miss counted (a sync was
// found) joins the ring behind the held ones and the ring empties, one frame per received bit, into
// the events of bits that cut no frame themselves (a live frame needs at least 72 bits, the ring at
// most 64). The end of the transmission (pattern or loss of sync) drops what is held. With a miss
// limit above HOLD_MISSES, the held frames come out late and voice is passed on live again.
//
// A header found by the caller's own search (the soft-decision search of the receive chain) is
// only a candidate: the decoder follows from it at once, so the frames keep their places, but
// nothing is reported until the voice frame sync turns up exactly where the header puts it, 96
// bits later. Until then any event of the decoder drops the header together with everything
// behind it; a garbage header that passed its CRC by chance thus never reaches the listener. The
// bit that completes the confirming sync reports the header; its frame goes into the ring of held
// frames and comes out with the next bit, behind the header.
#include <cstring>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/voice_frame.h"

namespace {

const char DEFAULT_URCALL[] = "CQCQCQ";
constexpr uint8_t HOLD_MISSES = 3; // misses from which frames are no longer held
const char DEFAULT_REPEATER[] = "DIRECT";

DStarCodec *fromUser(void *user) {
    return static_cast<DStarCodec *>(user);
}

// The voice frame sync as a 24-bit word, first bit on air in the highest bit.
constexpr uint32_t voiceSyncWord() {
    uint32_t word = 0;
    for (uint8_t bit : DSTAR_VOICE_FRAME_SYNC)
        word = (word << 1) | bit;
    return word;
}
constexpr uint32_t VOICE_SYNC_WORD = voiceSyncWord();
constexpr uint32_t VOICE_SYNC_MASK = (1u << DSTAR_VOICE_SYNC_BITS) - 1;

uint32_t bitsSet(uint32_t v) {
    uint32_t n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

void newGeneration(DStarCodec *codec) {
    codec->generation = codec->generation == 0xFFFFFFFFu ? 1 : codec->generation + 1;
    std::memset(&codec->messageDecoder, 0, sizeof codec->messageDecoder);
    std::memset(&codec->headerDecoder, 0, sizeof codec->headerDecoder);
    codec->messageDecoder.generation = codec->generation;
    codec->headerDecoder.generation = codec->generation;
    codec->pendingValid = 0;
}

bool holding(const DStarCodec *codec) {
    const DStarRxDecoder &rx = codec->rx;
    return codec->holdAfterMiss && rx.policy.missLimit != 0 &&
           (codec->suspectHold || (rx.misses > 0 && rx.misses < HOLD_MISSES));
}

void dropHeld(DStarCodec *codec) {
    codec->heldFirst = 0;
    codec->heldCount = 0;
    codec->releasing = 0;
    codec->suspectHold = 0;
    codec->endPending = 0;
}

// Appends a voice frame to the ring of held frames; a full ring loses its oldest frame.
void pushHeld(DStarCodec *codec, const uint8_t *ambe9, bool isSyncFrame) {
    if (codec->heldCount == DSTAR_RX_HELD_FRAMES) {
        // Only with a miss limit above HOLD_MISSES: the oldest held frame goes, never the order.
        codec->heldFirst = static_cast<uint8_t>((codec->heldFirst + 1) % DSTAR_RX_HELD_FRAMES);
        codec->heldCount--;
    }
    DStarHeldFrame &slot =
        codec->held[(codec->heldFirst + codec->heldCount) % DSTAR_RX_HELD_FRAMES];
    std::memcpy(slot.ambe, ambe9, DSTAR_AMBE_BYTES);
    slot.syncFrame = isSyncFrame ? 1 : 0;
    slot.headerValid = 0;
    codec->heldCount++;
}

void onHeader(void *user, const uint8_t *header39) {
    DStarCodec *codec = fromUser(user);
    if (!codec->currentEvents)
        return;
    dropHeld(codec);
    newGeneration(codec);
    dstar_gpsDecoderReset(&codec->gpsDecoder);
    if (codec->takingHeader) {
        codec->tentative = 1;
        std::memcpy(codec->tentativeHeader, header39, DSTAR_HEADER_DATA_BYTES);
        codec->tentativeBits = 0;
        codec->tentativeRecent = 0;
        return;
    }
    codec->currentEvents->headerValid = 1;
    std::memcpy(codec->currentEvents->header, header39, DSTAR_HEADER_DATA_BYTES);
}

// The handed-in header was not confirmed: back to header search, nothing of it reported.
void dropTentative(DStarCodec *codec, DStarRxEvents *events) {
    codec->tentative = 0;
    dstarRx_reset(&codec->rx);
    dropHeld(codec);
    codec->lostNow = 0;
    newGeneration(codec);
    dstar_gpsDecoderReset(&codec->gpsDecoder);
    std::memset(events, 0, sizeof *events);
}

// One more bit behind a handed-in header, its events just produced.
void judgeTentative(DStarCodec *codec, uint8_t bit, DStarRxEvents *events) {
    codec->tentativeRecent = ((codec->tentativeRecent << 1) | bit) & VOICE_SYNC_MASK;
    codec->tentativeBits++;
    const bool following = codec->rx.state == DSTAR_RX_VOICE;
    if (codec->tentativeBits < DSTAR_VOICE_FRAME_BITS) {
        const bool anything = events->headerValid || events->voiceValid || events->syncEventValid ||
                              events->messageValid || events->end;
        if (anything || !following)
            dropTentative(codec, events);
        return;
    }
    const uint32_t wrong = bitsSet(codec->tentativeRecent ^ VOICE_SYNC_WORD);
    if (wrong > DSTAR_HEADER_CONFIRM_MAX_ERRORS || events->end || !following) {
        dropTentative(codec, events);
        return;
    }
    codec->tentative = 0;
    events->headerValid = 1;
    std::memcpy(events->header, codec->tentativeHeader, DSTAR_HEADER_DATA_BYTES);
    if (events->voiceValid) {
        // The header comes first: its frame waits in the ring (empty since the header) for the
        // next bit. A frame the decoder cut after a miss is in the ring already.
        pushHeld(codec, events->ambe, events->syncFrame != 0);
        codec->releasing = 1;
        events->voiceValid = 0;
        events->syncFrame = 0;
        std::memset(events->ambe, 0, DSTAR_AMBE_BYTES);
    }
}

void takeSlowDataBlock(DStarCodec *codec, const uint8_t *block6) {
    DStarRxEvents *events = codec->currentEvents;
    char message[DSTAR_MESSAGE_CHARS];
    bool complete = false;
    dstar_messageDecoderPush(&codec->messageDecoder, codec->generation, block6, message, &complete);
    if (complete) {
        events->messageValid = 1;
        std::memcpy(events->message, message, DSTAR_MESSAGE_CHARS);
        events->message[DSTAR_MESSAGE_CHARS] = 0;
    }
    uint8_t header[DSTAR_HEADER_DATA_BYTES];
    dstar_headerDecoderPush(&codec->headerDecoder, codec->generation, block6, header, &complete);
    if (complete) {
        // A slow-data header comes with the voice frame it completed on, so that a header
        // without a frame is always a radio header: a held frame takes it along.
        if (codec->cutHeld) {
            const uint32_t last = (codec->heldFirst + codec->heldCount - 1u) % DSTAR_RX_HELD_FRAMES;
            codec->held[last].headerValid = 1;
            std::memcpy(codec->held[last].header, header, DSTAR_HEADER_DATA_BYTES);
        } else {
            events->headerValid = 1;
            std::memcpy(events->header, header, DSTAR_HEADER_DATA_BYTES);
        }
    }
    DStarPosition position;
    if (dstar_gpsDecoderPush(&codec->gpsDecoder, block6, &position, &complete) == DSTAR_OK &&
        complete) {
        codec->position = position;
        codec->positionReady = 1;
    }
}

// Takes the voice part of a frame into the ring (true), or leaves it to the events (false).
bool holdVoice(DStarCodec *codec, const uint8_t *ambe9, bool isSyncFrame) {
    if (isSyncFrame)
        codec->suspectHold = 0; // a sync was found: what is held is confirmed
    else if (codec->holdAfterMiss && codec->frameSuspect && !codec->rx.late.replayLeft)
        codec->suspectHold = 1;
    const bool hold = holding(codec);
    if (!hold && codec->heldCount == 0)
        return false;
    pushHeld(codec, ambe9, isSyncFrame);
    if (!hold)
        codec->releasing = 1;
    return true;
}

// One held frame into the events of a bit that cut none.
void releaseHeld(DStarCodec *codec, DStarRxEvents *events) {
    if (codec->endPending && codec->heldCount == 0 && !events->voiceValid) {
        events->end = 1; // the end pattern behind the held frames, now they are out
        codec->endPending = 0;
        return;
    }
    if (!codec->releasing || codec->heldCount == 0 || events->voiceValid)
        return;
    const DStarHeldFrame &slot = codec->held[codec->heldFirst];
    events->voiceValid = 1;
    events->voiceLate = 1;
    std::memcpy(events->ambe, slot.ambe, DSTAR_AMBE_BYTES);
    events->syncFrame = slot.syncFrame;
    if (slot.headerValid) {
        events->headerValid = 1;
        std::memcpy(events->header, slot.header, DSTAR_HEADER_DATA_BYTES);
    }
    codec->heldFirst = static_cast<uint8_t>((codec->heldFirst + 1) % DSTAR_RX_HELD_FRAMES);
    if (--codec->heldCount == 0) {
        const uint8_t endPending = codec->endPending;
        dropHeld(codec);
        codec->endPending = endPending;
    }
}

void onVoiceFrame(void *user, const uint8_t *ambe9, const uint8_t *slowData3, bool isSyncFrame) {
    DStarCodec *codec = fromUser(user);
    DStarRxEvents *events = codec->currentEvents;
    if (!events)
        return;
    codec->cutHeld = holdVoice(codec, ambe9, isSyncFrame) ? 1 : 0;
    if (!codec->cutHeld) {
        events->voiceValid = 1;
        std::memcpy(events->ambe, ambe9, DSTAR_AMBE_BYTES);
        events->syncFrame = isSyncFrame ? 1 : 0;
    }
    if (isSyncFrame) {
        newGeneration(codec);
        return;
    }
    uint8_t half[DSTAR_SLOW_DATA_BYTES];
    std::memcpy(half, slowData3, DSTAR_SLOW_DATA_BYTES);
    dstar_scrambleSlowData(half);
    if (!codec->pendingValid) {
        std::memcpy(codec->pendingHalf, half, DSTAR_SLOW_DATA_BYTES);
        codec->pendingValid = 1;
        return;
    }
    uint8_t block[DSTAR_SLOW_BLOCK_BYTES];
    std::memcpy(block, codec->pendingHalf, DSTAR_SLOW_DATA_BYTES);
    std::memcpy(block + DSTAR_SLOW_DATA_BYTES, half, DSTAR_SLOW_DATA_BYTES);
    codec->pendingValid = 0;
    takeSlowDataBlock(codec, block);
}

void onEnd(void *user) {
    DStarCodec *codec = fromUser(user);
    const bool lost = codec->lostNow;
    codec->lostNow = 0;
    if (!lost && codec->heldCount > 0) {
        // The end pattern confirms the held frames: they come out first, then the end.
        codec->releasing = 1;
        codec->suspectHold = 0;
        codec->endPending = 1;
        return;
    }
    dropHeld(codec);
    if (codec->currentEvents)
        codec->currentEvents->end = 1;
}

void onSyncEvent(void *user, const DStarSyncEvent *event) {
    DStarCodec *codec = fromUser(user);
    if (!codec->currentEvents)
        return;
    codec->currentEvents->syncEventValid = 1;
    codec->currentEvents->syncEvent = *event;
    if (event->kind == DSTAR_SYNC_LOST)
        codec->lostNow = 1; // the end that follows drops what is held
    if (event->kind == DSTAR_SYNC_EARLY || event->kind == DSTAR_SYNC_LATE) {
        newGeneration(codec);
        dstar_gpsDecoderReset(&codec->gpsDecoder); // characters were lost with the dropped slot
    }
}

void onLateEntry(void *user) {
    DStarCodec *codec = fromUser(user);
    if (codec->currentEvents) {
        dropHeld(codec);
        newGeneration(codec);
        dstar_gpsDecoderReset(&codec->gpsDecoder);
    }
}

} // namespace

void dstarCodec_init(DStarCodec *codec) {
    if (!codec)
        return;
    std::memset(codec, 0, sizeof *codec);
    std::memcpy(codec->urcall, DEFAULT_URCALL, sizeof DEFAULT_URCALL);
    std::memcpy(codec->rpt1, DEFAULT_REPEATER, sizeof DEFAULT_REPEATER);
    std::memcpy(codec->rpt2, DEFAULT_REPEATER, sizeof DEFAULT_REPEATER);
    codec->preambleBits = DSTAR_DEFAULT_PREAMBLE_BITS;
    DStarRxCallbacks callbacks{};
    callbacks.onHeader = onHeader;
    callbacks.onVoiceFrame = onVoiceFrame;
    callbacks.onEnd = onEnd;
    callbacks.user = codec;
    callbacks.onSyncEvent = onSyncEvent;
    callbacks.onLateEntry = onLateEntry;
    dstarRx_init(&codec->rx, &callbacks);
    newGeneration(codec);
}

int dstarCodec_setStation(DStarCodec *codec, const char *mycall, const char *suffix,
                          const char *urcall, const char *rpt1, const char *rpt2,
                          const char *message) {
    if (!codec || !mycall)
        return DSTAR_ERR_ARGUMENT;
    char fields[6][21];
    const struct {
        char *copy;
        size_t capacity;
        const char *text;
    } inputs[] = {
        {fields[0], sizeof codec->mycall, mycall},
        {fields[1], sizeof codec->suffix, suffix},
        {fields[2], sizeof codec->urcall, urcall ? urcall : DEFAULT_URCALL},
        {fields[3], sizeof codec->rpt1, rpt1 ? rpt1 : DEFAULT_REPEATER},
        {fields[4], sizeof codec->rpt2, rpt2 ? rpt2 : DEFAULT_REPEATER},
        {fields[5], sizeof codec->message, message},
    };
    for (const auto &input : inputs) {
        if (!dstar_copyField(input.copy, input.capacity, input.text))
            return DSTAR_ERR_CONTENT;
    }
    DStarStationFields station;
    const int result = dstar_normalizeStation(fields[0], fields[1], fields[2], fields[3], fields[4],
                                              fields[5], &station);
    if (result != DSTAR_OK)
        return result;
    std::memcpy(codec->mycall, station.mycall, sizeof codec->mycall);
    std::memcpy(codec->suffix, station.suffix, sizeof codec->suffix);
    std::memcpy(codec->urcall, station.urcall, sizeof codec->urcall);
    std::memcpy(codec->rpt1, station.rpt1, sizeof codec->rpt1);
    std::memcpy(codec->rpt2, station.rpt2, sizeof codec->rpt2);
    std::memcpy(codec->message, station.message, sizeof codec->message);
    return DSTAR_OK;
}

void dstarCodec_setSlice(DStarCodec *codec, int32_t slice) {
    if (codec)
        codec->slice = slice;
}

void dstarCodec_setPreambleBits(DStarCodec *codec, uint64_t bits) {
    if (!codec)
        return;
    if (bits < DSTAR_MIN_PREAMBLE_BITS)
        bits = DSTAR_MIN_PREAMBLE_BITS;
    else if (bits > DSTAR_MAX_PREAMBLE_BITS)
        bits = DSTAR_MAX_PREAMBLE_BITS;
    codec->preambleBits = bits & ~uint64_t{1};
}

int dstarCodec_setRxSyncPolicy(DStarCodec *codec, const DStarRxSyncPolicy *policy) {
    if (!codec)
        return DSTAR_ERR_ARGUMENT;
    return dstarRx_setSyncPolicy(&codec->rx, policy);
}

int dstarCodec_setLateEntry(DStarCodec *codec, bool enabled) {
    if (!codec)
        return DSTAR_ERR_ARGUMENT;
    return dstarRx_setLateEntry(&codec->rx, enabled);
}

int dstarCodec_setRxEndPolicy(DStarCodec *codec, uint8_t endMaxErrors, bool holdAfterMiss) {
    if (!codec)
        return DSTAR_ERR_ARGUMENT;
    const int result = dstarRx_setEndMaxErrors(&codec->rx, endMaxErrors);
    if (result != DSTAR_OK)
        return result;
    codec->holdAfterMiss = holdAfterMiss ? 1 : 0;
    if (!holdAfterMiss)
        dropHeld(codec);
    return DSTAR_OK;
}

int dstarCodec_buildTxHeader(const DStarCodec *codec, DStarTxHeader *out) {
    if (!codec || !out)
        return DSTAR_ERR_ARGUMENT;
    DStarStationFields station;
    int result = dstar_normalizeStation(codec->mycall, codec->suffix, codec->urcall, codec->rpt1,
                                        codec->rpt2, codec->message, &station);
    if (result != DSTAR_OK)
        return result;
    DStarTxHeader built{};
    result = dstar_layoutHeader(&station, built.header);
    if (result == DSTAR_OK)
        result = dstar_sealHeader(built.header, built.sealedHeader);
    if (result != DSTAR_OK)
        return result;
    std::memcpy(built.message, station.message, DSTAR_MESSAGE_CHARS);
    built.preambleBits = codec->preambleBits;
    *out = built;
    return DSTAR_OK;
}

int dstarCodec_rxBit(DStarCodec *codec, unsigned bit, DStarRxEvents *events) {
    if (!codec || !events || bit > 1 || codec->currentEvents)
        return DSTAR_ERR_ARGUMENT;
    std::memset(events, 0, sizeof *events);
    codec->currentEvents = events;
    const uint8_t value = static_cast<uint8_t>(bit);
    const int result = dstarRx_pushBits(&codec->rx, &value, 1);
    releaseHeld(codec, events);
    codec->currentEvents = nullptr;
    if (codec->tentative)
        judgeTentative(codec, value, events);
    return result;
}

int dstarCodec_rxTakeHeader(DStarCodec *codec, const uint8_t *header41, DStarRxEvents *events) {
    if (!codec || !header41 || !events || codec->currentEvents)
        return DSTAR_ERR_ARGUMENT;
    codec->tentative = 0;
    codec->currentEvents = events;
    codec->takingHeader = 1;
    const int result = dstarRx_takeHeader(&codec->rx, header41);
    codec->takingHeader = 0;
    codec->currentEvents = nullptr;
    return result;
}

bool dstarCodec_rxBusy(const DStarCodec *codec) {
    return codec &&
           (codec->rx.state == DSTAR_RX_VOICE || codec->heldCount > 0 || codec->endPending);
}

bool dstarCodec_takePosition(DStarCodec *codec, DStarPosition *out) {
    if (!codec || !out || !codec->positionReady)
        return false;
    *out = codec->position;
    codec->positionReady = 0;
    return true;
}

void dstarCodec_rxReset(DStarCodec *codec) {
    if (!codec)
        return;
    dstarRx_reset(&codec->rx);
    codec->currentEvents = nullptr;
    dropHeld(codec);
    codec->tentative = 0;
    newGeneration(codec);
    dstar_gpsDecoderReset(&codec->gpsDecoder);
    codec->positionReady = 0;
}
