// Transmit frame scheduler: header, voice frame slots and end pattern into TX4.
//
// Voice frames are modulated only when TX4 runs low (fewer than one packet of samples), so the
// first frame follows the header without a gap and every later frame follows the one before. Each
// slot wants the frame with sequence nextSequence: older ring entries are skipped as sequence
// errors, a missing one is replaced by the null pattern (an underflow) and the slot moves on.
#include "waveform/engine/tx_frame_scheduler.h"

#include <cstring>

#include "waveform/dstar/header.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"

namespace {

constexpr size_t HEADER_BITS_CAPACITY = 5475; // longest preamble (4800) + 675

uint32_t freeRoom(const CircularFloatBuffer *tx4) {
    return tx4->size - 1 - circularFloat_count(tx4);
}

void noteLevel(TxFrameScheduler *frames, const CircularFloatBuffer *tx4) {
    const uint32_t level = circularFloat_count(tx4);
    if (level > frames->sampleQueueMax)
        frames->sampleQueueMax = level;
}

} // namespace

void txFrames_reset(TxFrameScheduler *frames, TxModulator *m) {
    txRing_clear(frames);
    circularFloat_clear(m->tx4);
}

bool txFrames_modulate(TxFrameScheduler *frames, TxModulator *m, const uint8_t *bits, size_t n) {
    if (freeRoom(m->tx4) < GMSK_SAMPLES_PER_SYMBOL * n) {
        ++frames->overflows;
        return false;
    }
    float samples[GMSK_SAMPLES_PER_SYMBOL];
    for (size_t i = 0; i < n; ++i) {
        gmskMod_symbol(m->mod, bits[i] != 0, samples, GMSK_SAMPLES_PER_SYMBOL);
        for (float s : samples)
            circularFloat_write(m->tx4, s);
    }
    noteLevel(frames, m->tx4);
    return true;
}

bool txFrames_start(TxFrameScheduler *frames, TxModulator *m, const DStarTxHeader *header) {
    txFrames_reset(frames, m);
    frames->header = *header;
    uint8_t bits[HEADER_BITS_CAPACITY];
    size_t length = 0;
    if (dstar_buildHeaderBits(header->sealedHeader, header->preambleBits, bits, sizeof bits,
                              &length) != 0 ||
        !txFrames_modulate(frames, m, bits, length)) {
        txFrames_reset(frames, m);
        return false;
    }
    frames->headerMark = circularFloat_count(m->tx4);
    frames->state = TX_FRAMES_HEADER;
    frames->preambleSamples = static_cast<uint32_t>(header->preambleBits * GMSK_SAMPLES_PER_SYMBOL);
    return true;
}

bool txFrames_sendVoiceFrame(TxFrameScheduler *frames, TxModulator *m) {
    const TxRingEntry *oldest = txRing_oldest(frames);
    while (oldest && oldest->sequence < frames->nextSequence) {
        ++frames->sequenceErrors;
        txRing_dropOldest(frames);
        oldest = txRing_oldest(frames);
    }
    const bool fromRing = oldest && oldest->sequence == frames->nextSequence;
    const bool useNull = !fromRing || !oldest->valid;
    uint8_t bits[DSTAR_VOICE_FRAME_BITS];
    if (dstar_buildTxFrameBits(&frames->header, frames->framesSent,
                               useNull ? DSTAR_NULL_AMBE : oldest->ambe, bits, nullptr) != 0)
        return false;
    if (!txFrames_modulate(frames, m, bits, DSTAR_VOICE_FRAME_BITS))
        return false;
    ++frames->framesSent;
    if (useNull)
        ++frames->nullFrames;
    if (fromRing)
        txRing_dropOldest(frames);
    else
        ++frames->underflows;
    ++frames->nextSequence;
    return true;
}

uint32_t txFrames_pull(TxFrameScheduler *frames, TxModulator *m, float *out, uint32_t want) {
    if (frames->state == TX_FRAMES_IDLE)
        return 0;
    if (frames->state == TX_FRAMES_HEADER && circularFloat_count(m->tx4) < want) {
        frames->state = TX_FRAMES_VOICE;
        txFrames_sendVoiceFrame(frames, m);
    }
    if (frames->state == TX_FRAMES_VOICE && circularFloat_count(m->tx4) < want)
        txFrames_sendVoiceFrame(frames, m);
    const uint32_t level = circularFloat_count(m->tx4);
    const uint32_t n = level < want ? level : want;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = circularFloat_read(m->tx4);
    return n;
}

bool txFrames_queueEnd(TxFrameScheduler *frames, TxModulator *m) {
    if ((frames->state != TX_FRAMES_HEADER && frames->state != TX_FRAMES_VOICE) ||
        frames->ringCount)
        return false;
    if (freeRoom(m->tx4) < GMSK_SAMPLES_PER_SYMBOL * DSTAR_END_PATTERN_BITS + GMSK_FLUSH_SAMPLES) {
        ++frames->overflows;
        return false;
    }
    uint8_t bits[DSTAR_END_PATTERN_BITS];
    dstar_buildEndPattern(bits);
    txFrames_modulate(frames, m, bits, DSTAR_END_PATTERN_BITS);
    // Without the shaper's last samples the end pattern's final bits never leave the modulator.
    float tail[GMSK_FLUSH_SAMPLES];
    const int n = gmskMod_flush(m->mod, tail, GMSK_FLUSH_SAMPLES);
    for (int i = 0; i < n; ++i)
        circularFloat_write(m->tx4, tail[i]);
    noteLevel(frames, m->tx4);
    frames->state = TX_FRAMES_END;
    return true;
}
