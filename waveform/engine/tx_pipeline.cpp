// Transmit pipeline: start, input stage (speech to the vocoder), output stage (modulator samples
// out), drain and tail.
//
// The drain gives outstanding vocoder work at most 280 ms; frames already queued in the ring are
// always sent, since they hold the end of what was said (with the default preamble about 20 of
// them wait there at unkey). Only when the ring itself is still not empty after the drain limit
// (longer than any preroll) are its frames dropped. The end pattern is followed by the pulse
// shaper's tail, so its last bits reach the receiver.
#include "waveform/engine/tx_pipeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/engine/captures.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/loss_counters.h"
#include "waveform/engine/tx_frame_scheduler.h"
#include "waveform/platform/thread.h"

namespace {

// Carries a transmission from speech packets to modulator samples, driven by txPipeline_packet for
// packets and txPipeline_phaseStep for phase changes. While keyed, speech collects in TX1, is cut
// into 20 ms blocks and goes to the vocoder under a sequence number; encoded frames come back with
// that number into the ring, from which the frame scheduler fills TX4. After unkey the phase step
// flushes the remaining speech, waits for the vocoder and queues the end pattern, while packets
// paced by the drain clock carry TX4 out. The packet that empties TX4 in the Ending phase closes
// the transmission. All steps share g_engine.
constexpr uint32_t BLOCK_24K = 480;
constexpr uint32_t BLOCK_8K = 160;
constexpr uint64_t PERIOD_NS = ENGINE_PACKET_PERIOD_NUM_NS / ENGINE_PACKET_PERIOD_DEN;

TxModulator modulator(Engine &e) {
    return TxModulator{e.mod, &e.tx4};
}

// Clears the frame record and TX4 but neither TX1 nor the modulator's own state; paths that cut a
// transmission short reset those themselves.
void resetFrames(Engine &e) {
    TxModulator m = modulator(e);
    txFrames_reset(&e.tx.frames, &m);
}

// The three flags each let a drain step run once. Left set from an earlier transmission, they
// would skip the flush of the last speech or the trims.
void clearDrain(TxState &tx) {
    tx.drainStarted = false;
    tx.drainStartNs = 0;
    tx.audioFlushed = tx.budgetTrimmed = tx.limitTrimmed = false;
    tx.drainFrames = tx.tailSamples = tx.abandonedFrames = tx.lostFrames = 0;
}

// The transmission's own counters and drain state (not the service-life counters).
void clearTransmission(TxState &tx) {
    // Numbering has to restart together with nextSequence, which txFrames_start has just zeroed.
    // If the two differed, frames would be refused as too old or their slots filled with nulls.
    tx.nextEncodeSequence = 0;
    tx.voiceFrames = tx.submitFailures = tx.sendFailures = tx.vocoderPendingMax = 0;
    tx.pcm = PcmCounts{0, 0};
    clearDrain(tx);
    drainClock_disarm(&tx.clock);
}

// Prints a formatted line with the loss totals in front of `before` (nullptr: at its end), or as
// it is when they do not fit.
void printWithLosses(char *line, size_t size, const char *before = nullptr) {
    const LossCounts losses = lossCounts_now();
    lossCounts_insert(&losses, line, size, before);
    logPrintf("%s", line);
}

// Reads the frame record, including the header's call sign, so it has to run before resetFrames
// wipes them.
void printSummary(Engine &e, const char *reason) {
    const TxState &tx = e.tx;
    const uint64_t now = e.ports.monotonicNs();
    // A zero startNs means no start was recorded. The comparison also keeps the unsigned
    // subtraction from wrapping to a huge duration.
    const uint64_t durationMs = tx.startNs && now > tx.startNs ? (now - tx.startNs) / 1000000 : 0;
    const uint64_t drainMs =
        tx.drainStarted && now > tx.drainStartNs ? (now - tx.drainStartNs) / 1000000 : 0;
    char mycall[9];
    char line[512];
    snprintf(line, sizeof line,
             "CORVANE_DSTAR_DIAG event=tx_summary duration_ms=%llu voice_frames=%u "
             "frames_sent=%u null_frames=%u underflows=%u submit_failures=%u "
             "discarded_frames=%u lost_frames=%u drain_ms=%llu end=%s mycall=%s\n",
             static_cast<unsigned long long>(durationMs), tx.voiceFrames, tx.frames.framesSent,
             tx.frames.nullFrames, tx.frames.underflows, tx.submitFailures,
             tx.frames.discardedFrames, tx.lostFrames, static_cast<unsigned long long>(drainMs),
             reason, summaryCall_text(tx.frames.header.header + 27, mycall));
    printWithLosses(line, sizeof line, " end=");
}

void collectEncoded(Engine &e) {
    uint8_t ambe[DSTAR_AMBE_BYTES];
    // The bound keeps one pass finite even if frames keep arriving; the rest are left for the next
    // call.
    for (int i = 0; i < 64; ++i) {
        uint64_t tag = 0;
        const size_t n = e.ports.takeEncoded(ambe, sizeof ambe, &tag);
        if (n == 0)
            break;
        // A result of the wrong length still enters the ring, marked invalid. Its slot is then
        // sent as a null frame but does not count as an underflow.
        txRing_add(&e.tx.frames, tag, ambe, n == DSTAR_AMBE_BYTES);
    }
}

void notePending(Engine &e) {
    const uint32_t pending = e.ports.pendingEncodes();
    if (pending > e.tx.vocoderPendingMax)
        e.tx.vocoderPendingMax = pending;
}

// One 20 ms block from TX1 at 8 kHz into pcm; false when there is none.
bool encodeBlock(Engine &e, bool final, int16_t *pcm) {
    const uint32_t level = circularFloat_count(&e.tx1);
    // A partial block is taken only in the final flush; during speech it stays in TX1 until more
    // samples arrive.
    if (level == 0 || (!final && level < BLOCK_24K))
        return false;
    float *block = e.tx.decimate + DOWNSAMPLE_HISTORY;
    // The last block is padded with silence: with 300 samples left, 300 are read and 180 zeros
    // follow. level is taken once before the loop, because the count falls as samples are read.
    for (uint32_t i = 0; i < BLOCK_24K; ++i)
        block[i] = i < level ? circularFloat_read(&e.tx1) : 0.0f;
    float out[BLOCK_8K];
    downsample24kTo8k(out, block, BLOCK_8K);
    for (uint32_t i = 0; i < BLOCK_8K; ++i)
        pcm[i] = txPcm_convert(out[i], &e.tx.pcm);
    return true;
}

// Gives the block the next sequence number and hands it to the vocoder, or puts a null frame under
// that number straight into the ring when null frames are configured or the vocoder does not take
// it.
void submitBlock(Engine &e, const int16_t *pcm, bool inputStage) {
    TxState &tx = e.tx;
    const uint64_t q = tx.nextEncodeSequence;
    bool submitted = false;
    if (e.config.txNullAmbe) {
        txRing_add(&tx.frames, q, nullptr, false);
        submitted = true;
    } else {
        // The pointer test and the encode call share one hold of the lock, so the vocoder cannot
        // be taken away between them by a thread that honours it.
        plat_lockAcquire(e.vocoderLock);
        if (e.vocoder)
            submitted = e.ports.encode(e.vocoder, pcm, BLOCK_8K, q);
        plat_lockRelease(e.vocoderLock);
        if (!submitted) {
            ++tx.submitFailures;
            txRing_add(&tx.frames, q, nullptr, false);
        }
    }
    // The number is used up even when submission failed, so it counts blocks of speech and can be
    // compared with nextSequence at the end of the drain.
    ++tx.nextEncodeSequence;
    ++tx.voiceFrames;
    if (inputStage && e.config.verboseDiag && rateLimit_every50(tx.voiceFrames))
        logPrintf("CORVANE_DSTAR_DIAG tx_voice_frame count=%u sequence=%llu submitted=%d "
                  "header=%d ambe_queued=%u pending_vocoder=%u tx4_samples=%u\n",
                  tx.voiceFrames, static_cast<unsigned long long>(q), submitted ? 1 : 0,
                  tx.frames.state == TX_FRAMES_HEADER ? 1 : 0, tx.frames.ringCount,
                  e.ports.pendingEncodes(), circularFloat_count(&e.tx4));
}

void startTransmission(Engine &e, uint32_t transmission) {
    TxState &tx = e.tx;
    tx.transmission = transmission;
    circularFloat_clear(&e.tx1);
    std::memset(tx.decimate, 0, sizeof tx.decimate);
    // Numbering starts again at 0, so a late result of the previous transmission could pass for a
    // frame of this one; the vocoder is flushed before any new block is submitted.
    e.ports.flushVocoder();
    // Has to come before txFrames_start, which already modulates the preamble and header.
    gmskMod_reset(e.mod);
    DStarTxHeader header;
    TxModulator m = modulator(e);
    if (!engine_copySnapshot(&header) || !txFrames_start(&tx.frames, &m, &header)) {
        logPrintf("CORVANE_DSTAR_ERROR unable to start transmit bitstream\n");
        // Execution carries on from here with the frame record idle. The ring then ignores new
        // frames and txFrames_pull returns nothing, so the current packet goes out as zeros.
        dstarEngine_transmitEnd();
    }
    metrics_clear(&tx.metrics);
    clearTransmission(tx);
    tx.startNs = e.ports.monotonicNs();
    e.rx.initial = false;
}

void inputStage(Engine &e, const BufferDescriptor *d) {
    collectEncoded(e);
    const float *pairs = static_cast<const float *>(d->buf_ptr);
    const uint32_t n =
        d->num_samples < ENGINE_PACKET_SAMPLES ? d->num_samples : ENGINE_PACKET_SAMPLES;
    // Speech is taken from the first value of each pair; the second is ignored.
    for (uint32_t i = 0; i < n; ++i)
        circularFloat_write(&e.tx1, pairs[2 * i]);
    int16_t pcm[BLOCK_8K];
    // Packets and blocks do not line up. With 128-sample packets the fourth brings TX1 to 512, one
    // block leaves and 32 samples remain; after 15 packets exactly four blocks have gone and TX1
    // is empty.
    while (circularFloat_count(&e.tx1) >= BLOCK_24K && encodeBlock(e, false, pcm))
        submitBlock(e, pcm, true);
    // Picks up whatever finished meanwhile, so the output stage of this same packet can already
    // send it.
    collectEncoded(e);
    notePending(e);
}

void feedMetrics(Engine &e, const BufferDescriptor *d) {
    MetricSample sample = metrics_packetSample(d);
    sample.budgetUs = ENGINE_PACKET_BUDGET_US;
    sample.queueLevel = e.tx.frames.sampleQueueMax;
    if (!metrics_feed(&e.tx.metrics, &sample))
        return;
    char line[900];
    if (metrics_reportTx(&e.tx.metrics, e.ports.modeName(), line, sizeof line))
        printWithLosses(line, sizeof line);
}

// Output stage: up to 128 modulator samples, after gain, into the packet; sent. Returns the number
// of samples obtained from TX4.
uint32_t outputStage(Engine &e, BufferDescriptor *d, bool synthetic) {
    TxState &tx = e.tx;
    float samples[ENGINE_PACKET_SAMPLES];
    TxModulator m = modulator(e);
    const uint32_t obtained = txFrames_pull(&tx.frames, &m, samples, ENGINE_PACKET_SAMPLES);
    float *pairs = static_cast<float *>(d->buf_ptr);
    // The packet still holds the input speech. Without clearing it, samples beyond those obtained
    // from TX4 would go back out as transmit audio.
    std::memset(pairs, 0, static_cast<size_t>(d->num_samples) * 2 * sizeof(float));
    const uint32_t room =
        d->num_samples < ENGINE_PACKET_SAMPLES ? d->num_samples : ENGINE_PACKET_SAMPLES;
    float peak = 0.0f;
    for (uint32_t i = 0; i < obtained && i < room; ++i) {
        const float g = txGain_apply(samples[i], e.config.txGain);
        pairs[2 * i] = g;
        pairs[2 * i + 1] = g;
        peak = std::fmax(peak, std::fabs(g));
    }
    captures_writeTx(pairs, room);
    if (!e.ports.sendPacket(d))
        ++tx.sendFailures;
    ++tx.outputPackets;
    if (e.config.verboseDiag && rateLimit_every100(tx.outputPackets))
        logPrintf("CORVANE_DSTAR_DIAG tx_output_buffer count=%u stream=0x%08X peak=%.3f "
                  "gain=%.3f tx4_samples=%u\n",
                  tx.outputPackets, d->stream_id, static_cast<double>(peak),
                  static_cast<double>(e.config.txGain), circularFloat_count(&e.tx4));
    if (!synthetic)
        feedMetrics(e, d);
    // Counts what TX4 gave, before any limit by the packet's size, which lets the caller tell a
    // drained stream from one still running.
    return obtained;
}

void finishTransmission(Engine &e) {
    TxState &tx = e.tx;
    const uint64_t now = e.ports.monotonicNs();
    const uint64_t drainUs =
        tx.drainStarted && now > tx.drainStartNs ? (now - tx.drainStartNs) / 1000 : 0;
    const TxFrameScheduler &f = tx.frames;
    TxSummary summary{};
    summary.nullFrames = f.nullFrames;
    summary.pcmClips = tx.pcm.clips;
    summary.pcmInvalid = tx.pcm.invalid;
    summary.sendFailures = tx.sendFailures;
    summary.sampleQueueMax = f.sampleQueueMax;
    summary.tailSamples = tx.tailSamples;
    summary.tailUs = drainUs;
    summary.prerollFrames = f.prerollFrames;
    // Time taken by the preamble plus the 675 bits of frame sync and coded header at 4800 bit/s,
    // rounded down: the longest preamble, 4800 bits, gives 5475 * 1000 / 4800 = 1140 ms.
    summary.prerollDelayMs = static_cast<uint32_t>((f.header.preambleBits + 675) * 1000 / 4800);
    summary.ambeQueueMax = f.ambeQueueMax;
    summary.ambeUnderflows = f.underflows;
    summary.ambeOverflows = f.overflows;
    summary.ambeSequenceErrors = f.sequenceErrors;
    summary.vocoderSubmitFailures = tx.submitFailures;
    summary.vocoderPendingMax = tx.vocoderPendingMax;
    summary.drainFrames = tx.drainFrames;
    summary.drainTimeouts = 0;
    // The metric line's one count of frames the drain did not send: trimmed and lost alike.
    summary.drainDiscardedFrames = f.discardedFrames + tx.lostFrames;
    metrics_addTxSummary(&tx.metrics, &summary);
    char line[900];
    if (metrics_reportTx(&tx.metrics, e.ports.modeName(), line, sizeof line))
        printWithLosses(line, sizeof line);
    logPrintf("CORVANE_DSTAR_DIAG tx_tail_flushed packets=%u null_frames=%u pcm_clips=%u "
              "pcm_invalid=%u send_failures=%u submit_failures=%u sample_queue_max=%u "
              "ambe_queue_max=%u ambe_underflows=%u ambe_overflows=%u sequence_errors=%u "
              "preroll_frames=%u vocoder_pending_max=%u drain_frames=%u drain_timeouts=%u "
              "drain_us=%llu\n",
              tx.outputPackets, f.nullFrames, tx.pcm.clips, tx.pcm.invalid, tx.sendFailures,
              tx.submitFailures, f.sampleQueueMax, f.ambeQueueMax, f.underflows, f.overflows,
              f.sequenceErrors, f.prerollFrames, tx.vocoderPendingMax, tx.drainFrames, 0u,
              static_cast<unsigned long long>(drainUs));
    printSummary(e, "tail");
    e.ports.flushVocoder();
    // If a stop or a new start has already moved the phase, this is refused and that phase stands.
    // The frame record is still cleared below, so a new transmission can start from idle.
    txPhase_apply(&e.phase, TX_PHASE_OP_TAIL_DONE);
    engine_wake();
    resetFrames(e);
    circularFloat_clear(&e.tx1);
    drainClock_disarm(&tx.clock);
}

// Abandons the transmission at an early unkey (before or within the preamble).
void abandonEarly(Engine &e) {
    TxState &tx = e.tx;
    printSummary(e, "aborted");
    resetFrames(e);
    e.ports.flushVocoder();
    circularFloat_clear(&e.tx1);
    gmskMod_reset(e.mod);
    clearDrain(tx);
    drainClock_disarm(&tx.clock);
    dstarEngine_transmitEnd();
}

void drainStep(Engine &e) {
    TxState &tx = e.tx;
    TxFrameScheduler &f = tx.frames;
    // 1. Unkey before the stream started or within the preamble.
    if (f.state == TX_FRAMES_IDLE) {
        logPrintf("CORVANE_DSTAR_DIAG tx_aborted_before_stream_started outstanding_vocoder=%u "
                  "partial_samples=%u\n",
                  e.ports.outstanding(), circularFloat_count(&e.tx1));
        abandonEarly(e);
        return;
    }
    if (f.state == TX_FRAMES_HEADER) {
        const uint32_t level = circularFloat_count(&e.tx4);
        // In the header state no voice has been modulated, so the fall of TX4 below headerMark is
        // what has been sent. A 4800-bit preamble gives a mark of 27375 samples, 24000 of them
        // preamble: at level 4000, 23375 are out and the over is abandoned; at 3375 or less it is
        // drained.
        const uint32_t emitted = f.headerMark > level ? f.headerMark - level : 0;
        if (emitted < f.preambleSamples) {
            logPrintf("CORVANE_DSTAR_DIAG tx_header_aborted_on_early_unkey emitted_samples=%u "
                      "preamble_samples=%u queued_frames=%u outstanding_vocoder=%u "
                      "partial_samples=%u\n",
                      emitted, f.preambleSamples, f.ringCount, e.ports.outstanding(),
                      circularFloat_count(&e.tx1));
            abandonEarly(e);
            return;
        }
    }
    // 2. Drain start.
    const uint64_t now = e.ports.monotonicNs();
    if (!tx.drainStarted) {
        tx.drainStarted = true;
        tx.drainStartNs = now;
        logPrintf("CORVANE_DSTAR_DIAG tx_drain_started queued_frames=%u pending_vocoder=%u "
                  "partial_samples=%u\n",
                  f.ringCount, e.ports.pendingEncodes(), circularFloat_count(&e.tx1));
    }
    // 3. The rest of the audio, once.
    if (!tx.audioFlushed) {
        tx.audioFlushed = true;
        int16_t pcm[BLOCK_8K];
        // Whole blocks go first, then one padded block. With 700 samples left, 480 are encoded,
        // then 220 with 260 zeros, and the empty buffer ends the loop.
        while (encodeBlock(e, circularFloat_count(&e.tx1) < BLOCK_24K, pcm))
            submitBlock(e, pcm, false);
    }
    // 4. Collect.
    collectEncoded(e);
    notePending(e);
    uint32_t outstanding = tx.budgetTrimmed ? 0 : e.ports.outstanding();
    // Keeps the first non-zero count of frames waiting in the vocoder and the ring; later passes
    // do not lower it as the drain proceeds.
    if (tx.drainFrames == 0)
        tx.drainFrames = outstanding + f.ringCount;
    const uint64_t elapsedNs = now - tx.drainStartNs;
    // 5. Budget for outstanding vocoder work; queued frames are sent as usual.
    if (!tx.budgetTrimmed && outstanding > 0 && elapsedNs >= TX_DRAIN_BUDGET_MS * 1000000) {
        // One last collection saves frames that finished since the previous one, before the flush
        // gives up the remainder.
        collectEncoded(e);
        outstanding = e.ports.outstanding();
        logPrintf("CORVANE_DSTAR_DIAG tx_drain_budget_trim elapsed_us=%llu pending_vocoder=%u "
                  "queued_frames=%u\n",
                  static_cast<unsigned long long>(elapsedNs / 1000), outstanding, f.ringCount);
        tx.budgetTrimmed = true;
        tx.abandonedFrames = outstanding;
        // Counted as discarded here so that txLostFrames does not report the same frames again as
        // lost.
        f.discardedFrames += outstanding;
        e.ports.flushVocoder();
        outstanding = 0;
    }
    // The end pattern has to wait for the vocoder, because once it is queued the ring accepts no
    // more frames.
    if (outstanding > 0)
        return;
    // A ring that still holds frames after the drain limit is given up.
    if (!tx.limitTrimmed && f.ringCount > 0 && elapsedNs >= TX_DRAIN_LIMIT_MS * 1000000) {
        logPrintf("CORVANE_DSTAR_DIAG tx_drain_limit_trim elapsed_us=%llu queued_frames=%u\n",
                  static_cast<unsigned long long>(elapsedNs / 1000), f.ringCount);
        tx.limitTrimmed = true;
        f.discardedFrames += txRing_discardAll(&f);
    }
    // 6. End pattern once the ring is empty.
    TxModulator m = modulator(e);
    // Refused while the ring holds frames or TX4 lacks room, and simply tried again on the next
    // pass. If a stop came in between, the phase change fails and a later pass cancels the stream
    // left in its end state.
    if (txFrames_queueEnd(&f, &m) && txPhase_apply(&e.phase, TX_PHASE_OP_END_PATTERN)) {
        tx.lostFrames = txLostFrames(tx.nextEncodeSequence, f.nextSequence, f.discardedFrames);
        tx.tailSamples = circularFloat_count(&e.tx4);
        logPrintf("CORVANE_DSTAR_DIAG tx_end_pattern tx4_samples=%u drain_frames=%u\n",
                  tx.tailSamples, tx.drainFrames);
    }
}

// Leaves the phase alone, unlike abandonEarly: it is called when the phase has already gone Idle
// or belongs to a newer transmission, which must not be ended here.
void hardCancel(Engine &e) {
    printSummary(e, "cancelled");
    e.ports.flushVocoder();
    resetFrames(e);
    circularFloat_clear(&e.tx1);
    gmskMod_reset(e.mod);
    clearDrain(e.tx);
    drainClock_disarm(&e.tx.clock);
    logPrintf("CORVANE_DSTAR_DIAG tx_hard_cancel_flushed\n");
}

// A bit stream of an earlier transmission (the radio ended it and keyed up again before this pass)
// is cancelled before the new transmission is looked at.
void cancelStale(Engine &e, uint32_t transmission) {
    if (e.tx.frames.state != TX_FRAMES_IDLE && e.tx.transmission != transmission)
        hardCancel(e);
}

} // namespace

uint64_t drainClock_deadline(const DrainClock *clock) {
    // Multiplies before dividing and counts from a fixed epoch, so the rounding of one period does
    // not add up over a long drain.
    return clock->epochNs + clock->index * ENGINE_PACKET_PERIOD_NUM_NS / ENGINE_PACKET_PERIOD_DEN;
}

void drainClock_afterPacket(DrainClock *clock, bool synthetic, uint64_t nowNs) {
    if (synthetic && clock->armed) {
        ++clock->index;
        // A delay of up to two periods keeps the schedule, so the following packets catch up;
        // beyond that the clock restarts from now. With period P, epoch 0 and index just raised to
        // 2, a packet at 3P keeps the deadline 2P, while one at 5P moves the next deadline to 6P.
        if (drainClock_deadline(clock) + 2 * PERIOD_NS >= nowNs)
            return;
    }
    // Real packets always land here, so the first synthetic packet is due one period after the
    // last real one.
    clock->armed = true;
    clock->epochNs = nowNs;
    clock->index = 1;
}

void drainClock_disarm(DrainClock *clock) {
    *clock = DrainClock{false, 0, 0};
}

uint32_t txLostFrames(uint64_t submitted, uint64_t nextSlot, uint32_t discarded) {
    // Null frames sent for missing ones can carry nextSlot past the number submitted, which counts
    // as no loss. With 50 submitted, next slot 45 and 3 discarded, 2 frames are lost.
    const uint64_t unsent = submitted > nextSlot ? submitted - nextSlot : 0;
    return unsent > discarded ? static_cast<uint32_t>(unsent - discarded) : 0;
}

float txGain_apply(float sample, float gain) {
    const float product = sample * gain;
    // The product is tested too, since two finite values can overflow to infinity. NaN would fail
    // both limit comparisons below and pass through unchanged.
    if (!std::isfinite(sample) || !std::isfinite(gain) || !std::isfinite(product))
        return 0.0f;
    if (product > 0.98f)
        return 0.98f;
    if (product < -0.98f)
        return -0.98f;
    return product;
}

int16_t txPcm_convert(float x, PcmCounts *counts) {
    if (!std::isfinite(x)) {
        ++counts->invalid;
        return 0;
    }
    if (x >= 1.0f) {
        // Exactly full scale is converted without counting as a clip.
        if (x > 1.0f)
            ++counts->clips;
        return 32767;
    }
    if (x <= -1.0f) {
        if (x < -1.0f)
            ++counts->clips;
        return -32768;
    }
    // The branches above keep the value within 16 bits. The cast cuts toward zero, so 0.5 gives
    // 16383.
    return static_cast<int16_t>(x * 32767.0f);
}

// Also zeroes the packet counters that run on across transmissions. TX1, TX4 and the modulator
// belong to Engine and are not touched.
void txPipeline_reset(TxState *tx) {
    *tx = TxState{};
    metrics_clear(&tx->metrics);
}

bool txPipeline_drainRunning() {
    Engine &e = g_engine;
    const TxPhaseValue phase = txPhase_get(&e.phase);
    if (phase != TX_PHASE_UNKEYING && phase != TX_PHASE_ENDING)
        return false;
    if (e.tx.frames.state == TX_FRAMES_IDLE)
        return false;
    // While unkeying, an empty TX4 does not mean the end, since voice frames or the end pattern
    // may still follow; in the Ending phase nothing more is added.
    return phase == TX_PHASE_UNKEYING || circularFloat_count(&e.tx4) > 0;
}

bool txPipeline_deadline(uint64_t *deadlineNs) {
    const DrainClock &clock = g_engine.tx.clock;
    if (!clock.armed)
        return false;
    *deadlineNs = drainClock_deadline(&clock);
    return true;
}

void txPipeline_phaseStep() {
    Engine &e = g_engine;
    uint32_t transmission = 0;
    const TxPhaseValue phase = txPhase_read(&e.phase, &transmission);
    cancelStale(e, transmission);
    switch (phase) {
    case TX_PHASE_UNKEYING:
        drainStep(e);
        break;
    case TX_PHASE_ENDING:
        // Nothing is left to queue; txPipeline_packet sends the remaining samples and finishes
        // when TX4 is empty.
        break;
    case TX_PHASE_KEYED:
        // While keyed, the radio's own packets set the pace.
        drainClock_disarm(&e.tx.clock);
        break;
    case TX_PHASE_IDLE:
        drainClock_disarm(&e.tx.clock);
        // A normal finish has already reset the frame record, so a stream found here was cut off
        // by a stop.
        if (e.tx.frames.state != TX_FRAMES_IDLE)
            hardCancel(e);
        break;
    }
}

void txPipeline_noteLeftOver() {
    // Only prints; the caller has to clear the stream afterwards, or the next call would report it
    // again.
    if (g_engine.tx.frames.state != TX_FRAMES_IDLE)
        printSummary(g_engine, "cancelled");
}

BufferDescriptor *txPipeline_syntheticPacket() {
    Engine &e = g_engine;
    const StreamIds ids = e.ports.streamIds();
    // Eight bytes per sample hold the pair of floats that the output stage writes.
    BufferDescriptor *d = ids.valid ? bufferDescriptor_create(ENGINE_PACKET_SAMPLES, 8) : nullptr;
    if (d) {
        d->stream_id = ids.txStreamIn;
        return d;
    }
    logPrintf("CORVANE_DV_ERROR tx_drain_buffer_unavailable streams_valid=%d\n", ids.valid ? 1 : 0);
    // Without a packet the rest of the stream cannot be sent, so the transmission is given up
    // rather than left draining.
    e.ports.flushVocoder();
    resetFrames(e);
    dstarEngine_transmitEnd();
    drainClock_disarm(&e.tx.clock);
    return nullptr;
}

// Takes over the descriptor and destroys it on both paths. The phase is read once at the top, so a
// change by another thread during the packet takes effect at the next pass.
TxPacketNext txPipeline_packet(BufferDescriptor *d, bool synthetic) {
    Engine &e = g_engine;
    TxState &tx = e.tx;
    uint32_t transmission = 0;
    const TxPhaseValue phase = txPhase_read(&e.phase, &transmission);
    ++tx.inputPackets;
    if (e.config.verboseDiag && rateLimit_every100(tx.inputPackets))
        logPrintf("CORVANE_DSTAR_DIAG tx_input_buffer count=%u stream=0x%08X samples=%u "
                  "phase=%d synthetic=%d enabled=%d\n",
                  tx.inputPackets, d->stream_id, d->num_samples, static_cast<int>(tx.frames.state),
                  synthetic ? 1 : 0, phase != TX_PHASE_IDLE ? 1 : 0);
    if (phase == TX_PHASE_IDLE) {
        circularFloat_clear(&e.tx1);
        if (tx.frames.state != TX_FRAMES_IDLE) {
            txPipeline_noteLeftOver();
            e.ports.flushVocoder();
            resetFrames(e);
            gmskMod_reset(e.mod);
        }
        bufferDescriptor_destroy(&d);
        return TX_NEXT_PACKET;
    }
    rxPipeline_endOver("reset"); // a received over cut by our key-up ends here
    cancelStale(e, transmission);
    // The stream starts with the first keyed packet, not at key-up itself, which is why an unkey
    // can find the frame record still idle.
    if (tx.frames.state == TX_FRAMES_IDLE && phase == TX_PHASE_KEYED)
        startTransmission(e, transmission);
    // A synthetic packet carries no speech, so it serves the output side alone.
    if (phase == TX_PHASE_KEYED && !synthetic)
        inputStage(e, d);
    const uint32_t obtained = outputStage(e, d, synthetic);
    bufferDescriptor_destroy(&d);
    e.rx.initial = true; // the receive chain restarts after transmitting
    if (phase == TX_PHASE_KEYED || obtained == 0)
        return TX_NEXT_PACKET;
    // Tested after the output stage, so the packet that took the last samples also closes the
    // transmission and no further deadline is set.
    if (phase == TX_PHASE_ENDING && tx.frames.state == TX_FRAMES_END &&
        circularFloat_count(&e.tx4) == 0) {
        finishTransmission(e);
        return TX_NEXT_WAIT;
    }
    drainClock_afterPacket(&tx.clock, synthetic, e.ports.monotonicNs());
    return TX_NEXT_WAIT;
}
