// Receive pipeline: answer first, then demodulate, decode and refill RX4.
//
// The answer is taken from speech decoded at earlier packets, so the output's timing depends only
// on arrival. Decoded blocks come back from the vocoder asynchronously (at most two per packet);
// one 160-sample block per packet is upsampled into RX4. A lost packet would shift the bit stream
// by 25.6 bits and the decoder would lose the rest of the transmission; with gap fill the missing
// packets are demodulated as silence instead, which costs only the bits they carried.
#include "waveform/engine/rx_pipeline.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/engine/captures.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/tx_frame_scheduler.h"
#include "waveform/platform/thread.h"

namespace {

// Answers each received packet with speech decoded earlier, then runs the packet's own samples
// through demodulator, codec and vocoder. rxPipeline_packet drives the steps; demodulate passes
// the events of a completed bit to handleEvents, which makes the reports, follows the running over
// and submits voice frames. Finished speech returns through collectDecoded into RX3, and resample
// moves it to RX4 for later answers. The state lives in the shared Engine, where sampleCounter is
// the clock for sync intervals and over durations and restarts at a receive reset. The playout
// decision and the summary text depend only on their arguments.
constexpr uint64_t SUPERFRAME_SAMPLES = 10080;

// count is in pairs, so 2 * count floats are valid. The copy is needed because the payload is
// overwritten with the answer before the input is captured and demodulated.
struct PacketSamples {
    float pairs[2 * ENGINE_PACKET_SAMPLES];
    uint32_t count;
};

void feedMetrics(Engine &e, const BufferDescriptor *d) {
    // Without an arrival time there is no turnaround to measure, and the packet is left out of the
    // metrics altogether, its missing packets included.
    if (!d->arrival_monotonic_ns)
        return;
    const uint64_t now = e.ports.monotonicNs();
    MetricSample sample = metrics_packetSample(d);
    // A clock reading that is not later than the arrival gives 0 instead of wrapping to a huge
    // unsigned turnaround.
    sample.turnaroundUs =
        now > d->arrival_monotonic_ns ? (now - d->arrival_monotonic_ns) / 1000 : 0;
    sample.budgetUs = ENGINE_PACKET_BUDGET_US;
    sample.queueLevel = e.queueReady ? waveformQueue_count(&e.queue) : 0;
    if (!metrics_feed(&e.rx.metrics, &sample))
        return;
    char line[512];
    char turnaround[256];
    turnaround[0] = 0;
    if (metrics_reportRx(&e.rx.metrics, e.ports.modeName(), line, sizeof line, turnaround,
                         sizeof turnaround) == 0)
        return;
    logPrintf("%s", line);
    if (e.config.rxTurnaroundDiag && turnaround[0])
        logPrintf("%s", turnaround);
}

// Metrics come first, so the turnaround runs from arrival to just before sending; the capture
// comes last, so that it does not delay the answer. The descriptor is still used after sendPacket,
// which therefore must not release it: rxPipeline_packet does that.
void sendAndCapture(Engine &e, BufferDescriptor *d, const PacketSamples &in) {
    feedMetrics(e, d);
    e.ports.sendPacket(d);
    captures_writeRx(d, in.pairs, in.count);
}

// Demodulator, chain, codec, message vote and report memory are reset together; one left out would
// carry the old transmission into the next.
void resetDecoder(Engine &e) {
    gmskDemod_reset(e.demod);
    dstarRxChain_reset(e.rxChain);
    dstarCodec_rxReset(&e.codec);
    dstarMessageVote_reset(&e.rx.messageVote);
    e.ports.forgetRxReports();
}

void startOver(Engine &e, const uint8_t *header39) {
    RxOver &over = e.rx.over;
    // A header that arrives during a running over refreshes only the call sign. The start sample
    // and the counts go on.
    if (!over.active) {
        over = RxOver{};
        over.active = true;
        over.startSample = e.rx.sampleCounter;
    }
    // In a D-STAR header three flag bytes and three 8-byte calls precede the sender's call, hence
    // offset 27. The field has no terminator, so one is added.
    std::memcpy(over.mycall, header39 + 27, 8);
    over.mycall[8] = 0;
}

// The over's sync statistics. The LOST event takes the place of the last missed sync in the
// events of its bit, so it counts as that miss.
void noteOverSync(Engine &e, const DStarSyncEvent &event) {
    RxOver &over = e.rx.over;
    if (over.active && event.kind <= DSTAR_SYNC_LOST) {
        ++over.syncEvents;
        // A distance larger than the sync word adds no bit errors, yet the event stays in the
        // divisor of the error rate.
        over.syncBitErrors += event.distance <= DSTAR_VOICE_SYNC_BITS ? event.distance : 0;
        if (event.kind != DSTAR_SYNC_EXACT)
            ++over.syncErrors;
    }
}

void noteSync(Engine &e, const DStarSyncEvent &event) {
    if (event.kind > DSTAR_SYNC_LATE)
        return;
    ++e.rx.syncEvents;
    const uint64_t now = e.rx.sampleCounter;
    // 0 means there is no earlier sync to measure from. It is set at a reset, an end and a radio
    // header, so that an interval does not span two transmissions and count false losses.
    if (e.rx.lastSyncPosition != 0) {
        const uint64_t interval = now - e.rx.lastSyncPosition;
        // Silence inserted for lost packets also advances sampleCounter, so a filled gap does not
        // shorten the interval. Two unfilled blocks would give 9824 samples: 2 source blocks, and
        // error_samples=-256 in the diagnostic line.
        metrics_sourceBlocks(&e.rx.metrics, interval);
        if (e.config.syncTimingDiag)
            logPrintf("CORVANE_DSTAR_DIAG rx_sync count=%u interval_samples=%llu "
                      "error_samples=%lld kind=%d offset_bits=%d hamming=%u\n",
                      e.rx.syncEvents, static_cast<unsigned long long>(interval),
                      static_cast<long long>(interval) - static_cast<long long>(SUPERFRAME_SAMPLES),
                      static_cast<int>(event.kind), static_cast<int>(event.offset),
                      static_cast<unsigned>(event.distance));
    }
    e.rx.lastSyncPosition = now;
}

// Ends a running over at sample `endSample` with its summary line.
void endOverAt(Engine &e, const char *reason, uint64_t endSample) {
    // Callers need not check for a running over, and a second end has no effect, because the first
    // one clears active.
    if (!e.rx.over.active)
        return;
    char line[384];
    if (rxSummary_format(&e.rx.over, endSample, reason, line, sizeof line))
        logPrintf("%s", line);
    e.rx.over.active = false;
}

void submitFrame(Engine &e, const uint8_t *ambe) {
    ++e.rx.ambeFrames;
    if (e.rx.over.active)
        ++e.rx.over.voiceFrames;
    if (e.config.verboseDiag && rateLimit_every50(e.rx.ambeFrames))
        logPrintf("CORVANE_DSTAR_DIAG rx_ambe_frame count=%u\n", e.rx.ambeFrames);
    const uint64_t start = e.config.rxTimingDiag ? e.ports.monotonicNs() : 0;
    // The lock is held through the decode call so that the handle cannot be changed under it.
    // Without a vocoder the frame is dropped, though it has already been counted.
    plat_lockAcquire(e.vocoderLock);
    if (e.vocoder)
        e.ports.decode(e.vocoder, ambe, DSTAR_AMBE_BYTES);
    plat_lockRelease(e.vocoderLock);
    if (e.config.rxTimingDiag)
        rxWork_addVocoderCall(&e.rx.work, (e.ports.monotonicNs() - start) / 1000);
}

// "CORVANE_DSTAR_DIAG event=rx_position ...": a GPS line from the slow data, with its position
// unless its checksum failed. The sentence goes last, quoted, other than printable text as \xNN.
void reportPosition(const DStarPosition &p) {
    static const char *const CHECKSUMS[] = {"ok", "bad", "missing"};
    // Sized for the worst case, in which every character becomes a four-character escape such as
    // \x0D, plus the terminator.
    char sentence[4 * DSTAR_GPS_LINE_CHARS + 1];
    size_t n = 0;
    for (const char *c = p.sentence; *c; ++c) {
        // As unsigned, a byte from 0x80 up stays a two-digit value; a negative char would print as
        // eight hex digits and break the size calculation above.
        const unsigned char u = static_cast<unsigned char>(*c);
        // Quotes and backslashes are escaped too, so the quoted field ends at its closing quote
        // and an escape cannot be confused with received text.
        if (u < 0x20 || u > 0x7E || u == '"' || u == '\\')
            n +=
                static_cast<size_t>(std::snprintf(sentence + n, sizeof sentence - n, "\\x%02X", u));
        else
            sentence[n++] = *c;
    }
    sentence[n] = 0;
    const char *source = p.source == DSTAR_POSITION_DPRS ? "dprs" : "nmea";
    const char *checksum = p.checksum < 3 ? CHECKSUMS[p.checksum] : "bad";
    if (p.valid)
        logPrintf("CORVANE_DSTAR_DIAG event=rx_position source=%s checksum=%s lat=%.6f lon=%.6f "
                  "locator=%s sentence=\"%s\"\n",
                  source, checksum, p.latitude, p.longitude, p.locator, sentence);
    else
        logPrintf("CORVANE_DSTAR_DIAG event=rx_position source=%s checksum=%s sentence=\"%s\"\n",
                  source, checksum, sentence);
}

// Reports a completed message: always with the plain chain (no bit reliabilities), else only
// when the over's receptions confirm it, with the confirmed text.
void reportMessage(Engine &e, uint32_t slice, const char *message20) {
    if (!e.rxChain) {
        e.ports.reportRxMessage(slice, message20);
        return;
    }
    uint32_t weakBits = 0, slowBits = 0;
    dstarRxChain_slowDataQuality(e.rxChain, &weakBits, &slowBits);
    // The last argument marks a clean reception: slow data bits were seen and none was weak. Zero
    // bits seen does not count as clean.
    const DStarMessageDecision decision =
        dstarMessageVote_take(&e.rx.messageVote, message20, slowBits > 0 && weakBits == 0);
    if (dstarMessageVote_confirmed(decision))
        e.ports.reportRxMessage(slice, decision.text);
}

void handleEvents(Engine &e, const DStarRxEvents &ev) {
    uint32_t slice = 0;
    // Reading the slice takes the engine lock, so it is done only for the events that report it,
    // not at every bit.
    if (ev.headerValid || ev.messageValid || ev.end)
        slice = engine_slice();
    if (ev.headerValid) {
        e.ports.reportRxHeader(slice, ev.header);
        startOver(e, ev.header);
        // A header that comes together with a voice frame belongs to a transmission already in
        // progress, so its sync position and votes are kept.
        if (!ev.voiceValid) {
            e.rx.lastSyncPosition = 0;
            dstarMessageVote_reset(&e.rx.messageVote); // a radio header: a new transmission
        }
    }
    if (ev.messageValid)
        reportMessage(e, slice, ev.message);
    // A loss of sync ends the transmission in the same bit as its LOST event.
    const bool lost = ev.syncEventValid && ev.syncEvent.kind == DSTAR_SYNC_LOST;
    // Counted before the over is ended below, so the LOST event still appears in the summary.
    // Likewise the vote is cleared only after a message completed in this bit has been judged.
    if (ev.syncEventValid)
        noteOverSync(e, ev.syncEvent);
    if (ev.end || lost)
        dstarMessageVote_reset(&e.rx.messageVote);
    if (ev.end) {
        e.ports.reportRxEnd(slice);
        e.rx.lastSyncPosition = 0;
        endOverAt(e, lost ? "lost" : "end", e.rx.sampleCounter);
    } else if (lost) {
        endOverAt(e, "lost", e.rx.sampleCounter);
    }
    if (ev.syncEventValid)
        noteSync(e, ev.syncEvent);
    // Follows the header handling, so a frame in the same bit as a late header is counted in the
    // over that header started.
    if (ev.voiceValid)
        submitFrame(e, ev.ambe);
    DStarPosition position;
    if (ev.voiceValid && dstarCodec_takePosition(&e.codec, &position))
        reportPosition(position);
}

void demodulate(Engine &e, float x) {
    // Counts every sample, inserted silence included, whether or not a bit results; the events
    // below are therefore dated with the current sample.
    ++e.rx.sampleCounter;
    DStarRxEvents events;
    int result;
    if (e.rxChain) {
        result = dstarRxChain_process(e.rxChain, &e.codec, x, &events);
        if (result == 0)
            return; // no bit at this sample
        // The chain returns 1 for a processed bit where the codec returns 0. Mapping it to 0 lets
        // both paths share the error check below.
        if (result == 1)
            result = 0;
    } else {
        const int bit = gmskDemod_sample(e.demod, x);
        if (bit == GMSK_NO_BIT)
            return;
        result = dstarCodec_rxBit(&e.codec, static_cast<unsigned>(bit), &events);
    }
    if (result != 0) {
        logPrintf("CORVANE_DSTAR_ERROR receive parser rejected bit result=%d\n", result);
        // A rejected bit discards its events and restarts decoding from nothing. The over's counts
        // are kept outside the decoder, so its summary can still be written afterwards.
        resetDecoder(e);
        endOverAt(e, "reset", e.rx.sampleCounter);
        return;
    }
    handleEvents(e, events);
}

void collectDecoded(Engine &e) {
    int16_t block[160];
    // A 160-sample block at 8 kHz lasts 20 ms and a packet about 5.3 ms, so one block is due
    // roughly every fourth packet. Allowing two lets blocks that arrive bunched catch up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t n = e.ports.takeDecoded(block);
        if (n == 0)
            break;
        ++e.rx.audioBlocks;
        if (e.config.rxTimingDiag)
            rxWork_countAudioBlock(&e.rx.work);
        if (e.config.verboseDiag && rateLimit_every50(e.rx.audioBlocks))
            logPrintf("CORVANE_DSTAR_DIAG rx_audio_block count=%u samples=%d\n", e.rx.audioBlocks,
                      static_cast<int>(n));
        // n comes from the port, so the copy is also bounded by the size of the block array.
        for (uint32_t i = 0; i < n && i < 160; ++i)
            circularShort_write(&e.rx3, block[i]);
    }
}

void resample(Engine &e) {
    // A partial block waits in RX3 until later blocks complete it.
    if (circularShort_count(&e.rx3) < 160)
        return;
    // The samples in front of the block are the filter's history, which joins consecutive blocks
    // without a break; a receive reset clears them with the rest of the array.
    float *block = e.rx.upsample + UPSAMPLE_HISTORY;
    // Full scale, 32767, becomes 2.0, and 16384 becomes about 1.0.
    for (int i = 0; i < 160; ++i)
        block[i] = static_cast<float>(circularShort_read(&e.rx3)) / 32767.0f * 2.0f;
    float out[480];
    upsample8kTo24k(out, block, 160);
    for (float v : out)
        circularFloat_write(&e.rx4, v);
}

} // namespace

// Starting needs RX_PREBUFFER_SAMPLES, while going on needs just one packet, so a short delay in
// decoding does not interrupt speech. When the level falls below a packet, the remainder is
// dropped and the prebuffer has to fill again.
RxPlayoutDecision rxPlayout_decide(bool started, bool reset, uint32_t rx4Level) {
    RxPlayoutDecision decision{false, false};
    uint32_t level = rx4Level;
    if (reset || (started && level < ENGINE_PACKET_SAMPLES)) {
        decision.emptyRx4 = true;
        level = 0;
    }
    // After a reset the level is 0 here, so a playout that was running falls through to the
    // prebuffer test.
    if (started && level >= ENGINE_PACKET_SAMPLES)
        decision.play = true;
    else
        decision.play = level >= RX_PREBUFFER_SAMPLES;
    return decision;
}

// `out` needs 9 bytes. Callers must use the returned pointer: for a blank call it is the literal
// \"-\" and not the buffer.
const char *summaryCall_text(const uint8_t *call, char *out) {
    size_t n = 8;
    while (n > 0 && (call[n - 1] == ' ' || call[n - 1] == 0))
        --n;
    // Trailing blanks are already gone, so a space left inside becomes '?', as in \"AB C\" to
    // \"AB?C\". The field thus stays a single word in the line.
    for (size_t i = 0; i < n; ++i)
        out[i] = call[i] > ' ' && call[i] < 0x7F ? static_cast<char>(call[i]) : '?';
    out[n] = 0;
    return n ? out : "-";
}

size_t rxSummary_format(const RxOver *over, uint64_t endSample, const char *reason, char *out,
                        size_t size) {
    // An end at or before the start, possible once the sample counter has restarted, gives
    // duration 0 instead of an unsigned wrap.
    const uint64_t samples = endSample > over->startSample ? endSample - over->startSample : 0;
    // Wrong sync bits divided by the sync bits compared. Voice and slow data bits do not enter the
    // estimate, and an over without sync events shows 0.
    const double ber = over->syncEvents
                           ? static_cast<double>(over->syncBitErrors) /
                                 (static_cast<double>(over->syncEvents) * DSTAR_VOICE_SYNC_BITS)
                           : 0.0;
    char mycall[9];
    // Dividing by 24 turns samples at 24 kHz into milliseconds: 48000 samples are 2000 ms.
    const int length = std::snprintf(
        out, size,
        "CORVANE_DSTAR_DIAG event=rx_summary duration_ms=%llu voice_frames=%u sync_errors=%u "
        "ber_estimate=%.4f lost_packets=%u concealed_packets=%u duplicate_packets=%u end=%s "
        "mycall=%s\n",
        static_cast<unsigned long long>(samples / 24), over->voiceFrames, over->syncErrors, ber,
        over->lostPackets, over->concealedPackets, over->duplicates, reason,
        summaryCall_text(reinterpret_cast<const uint8_t *>(over->mycall), mycall));
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

void rxPipeline_reset(RxState *rx) {
    const MetricAccumulator metrics = rx->metrics;
    *rx = RxState{};
    rx->metrics = metrics;
    metrics_clear(&rx->metrics);
    // Makes the next packet that is not answered during transmission take the full reset path in
    // rxPipeline_packet, with vocoder flush and decoder reset.
    rx->initial = true;
}

// Works on the receive state without a lock, so it belongs on the scheduler thread. It does
// nothing when no over is running.
void rxPipeline_endOver(const char *reason) {
    endOverAt(g_engine, reason, g_engine.rx.sampleCounter);
}

// Takes ownership of d and destroys it on both ways out. Nothing slow may be placed before the
// answer is sent, as that would add to the turnaround.
void rxPipeline_packet(BufferDescriptor *d) {
    Engine &e = g_engine;
    RxState &rx = e.rx;
    float *payload = static_cast<float *>(d->buf_ptr);
    // 1. Keep the input aside; the descriptor becomes the answer.
    PacketSamples in;
    // Limits the copy to the local array. In a longer packet the samples beyond it are neither
    // demodulated nor filled with speech, but the whole payload is still zeroed.
    in.count = d->num_samples < ENGINE_PACKET_SAMPLES ? d->num_samples : ENGINE_PACKET_SAMPLES;
    std::memcpy(in.pairs, payload, in.count * 2 * sizeof(float));
    ++rx.inputPackets;
    if (e.config.verboseRxIdleDiag && rateLimit_every100(rx.inputPackets)) {
        float peak = 0.0f;
        for (uint32_t i = 0; i < in.count; ++i)
            peak = std::fmax(peak, std::fabs(in.pairs[2 * i]));
        logPrintf("CORVANE_DSTAR_DIAG rx_input_buffer count=%u stream=0x%08X samples=%u "
                  "peak=%.3f initial=%d\n",
                  rx.inputPackets, d->stream_id, d->num_samples, static_cast<double>(peak),
                  rx.initial ? 1 : 0);
    }
    // The VITA packet count has four bits, so the same value also comes back after 15 lost
    // packets; only with no packet missing does it mean a repeat.
    const bool duplicate =
        rx.havePacketCount && d->missing_packets == 0 && d->vita_packet_count == rx.packetCount;
    rx.havePacketCount = true;
    rx.packetCount = d->vita_packet_count;
    // 2. While transmitting: silence, nothing demodulated.
    if (txPhase_active(&e.phase)) {
        // Returning here leaves a requested receive reset untouched; it is taken by the first
        // packet after the transmission. The packet count was stored above, so duplicate detection
        // works across this exit.
        std::memset(payload, 0, static_cast<size_t>(d->num_samples) * 2 * sizeof(float));
        sendAndCapture(e, d, in);
        bufferDescriptor_destroy(&d);
        return;
    }
    // 3-4. Playout.
    const bool requested = txPhase_apply(&e.phase, TX_PHASE_OP_TAKE_RESET);
    // The request was taken in its own statement, so it is consumed even when initial alone would
    // already cause the reset.
    const bool reset = rx.initial || requested;
    // An over cut short by the reset ends where the sample count stood before it restarts.
    const uint64_t resetAt = rx.sampleCounter;
    if (reset) {
        circularShort_clear(&e.rx3);
        rx.sampleCounter = 0;
        rx.lastSyncPosition = 0;
    }
    const RxPlayoutDecision playout =
        rxPlayout_decide(rx.outputStarted, reset, circularFloat_count(&e.rx4));
    if (playout.emptyRx4)
        circularFloat_clear(&e.rx4);
    rx.outputStarted = playout.play;
    std::memset(payload, 0, static_cast<size_t>(d->num_samples) * 2 * sizeof(float));
    if (playout.play) {
        // Speech is mono and goes into both values of each pair.
        for (uint32_t i = 0; i < in.count; ++i) {
            const float v = circularFloat_read(&e.rx4);
            payload[2 * i] = v;
            payload[2 * i + 1] = v;
        }
    }
    // 5. Answer.
    sendAndCapture(e, d, in);
    // 6. Diagnostics.
    const uint64_t workStart = e.config.rxTimingDiag ? e.ports.monotonicNs() : 0;
    if (playout.play) {
        ++rx.outputPackets;
        if (e.config.rxTimingDiag)
            rxWork_countOutputPacket(&rx.work);
        if (e.config.verboseDiag && rateLimit_every100(rx.outputPackets))
            logPrintf("CORVANE_DSTAR_DIAG rx_output_buffer count=%u stream=0x%08X\n",
                      rx.outputPackets, d->stream_id);
    } else {
        ++rx.zeroPackets;
        if (e.config.rxTimingDiag)
            rxWork_countZeroPacket(&rx.work);
        if (e.config.verboseRxIdleDiag && rateLimit_every100(rx.zeroPackets))
            logPrintf("CORVANE_DSTAR_DIAG rx_zero_output count=%u stream=0x%08X rx4_samples=%u\n",
                      rx.zeroPackets, d->stream_id, circularFloat_count(&e.rx4));
    }
    // 7. Receive reset.
    if (reset) {
        // Uses the saved count because sampleCounter is already 0, which would make the over's
        // duration 0.
        endOverAt(e, "reset", resetAt);
        std::memset(rx.upsample, 0, sizeof rx.upsample);
        // Discards speech still pending from before the reset, so that it does not enter the
        // emptied buffers.
        e.ports.flushVocoder();
        resetDecoder(e);
        logPrintf("CORVANE_DSTAR_DIAG rx_reset initial=%d requested=%d\n", rx.initial ? 1 : 0,
                  requested ? 1 : 0);
        rx.initial = false;
    }
    // 8. A bit stream left over from a transmission.
    if (e.tx.frames.state != TX_FRAMES_IDLE) {
        // Step 2 has returned if a transmission is active, so frames that are not idle here are
        // remains of an earlier one. TX1, TX4 and the modulator are cleared with them to keep old
        // data out of the next transmission.
        txPipeline_noteLeftOver();
        circularFloat_clear(&e.tx1);
        TxModulator m{e.mod, &e.tx4};
        txFrames_reset(&e.tx.frames, &m);
        gmskMod_reset(e.mod);
    }
    // 9. Demodulate: lost packets first, as silence of their length.
    if (rx.over.active) {
        // Lost packets are counted whether or not they are filled; concealedPackets counts the
        // filled ones only.
        rx.over.lostPackets += d->missing_packets;
        if (duplicate)
            ++rx.over.duplicates;
    }
    if (e.config.rxGapFill && duplicate) {
        // The same packet again: answered above, its samples are already in the decoder.
    } else {
        // Three missing packets become 384 zero samples, which keeps the 76.8 bits they would have
        // carried in the count. Longer gaps are not filled, nor are gaps at a reset, where the
        // decoder has just started afresh.
        if (e.config.rxGapFill && d->missing_packets >= 1 &&
            d->missing_packets <= RX_MAX_GAP_FILL_PACKETS && !reset) {
            if (rx.over.active)
                rx.over.concealedPackets += d->missing_packets;
            for (uint32_t i = 0; i < d->missing_packets * ENGINE_PACKET_SAMPLES; ++i)
                demodulate(e, 0.0f);
        }
        // Takes the first value of each pair. With gap fill off, a duplicate also comes through
        // here and is demodulated again.
        for (uint32_t i = 0; i < in.count; ++i)
            demodulate(e, in.pairs[2 * i]);
    }
    // 10-11. Decoded speech into RX4.
    collectDecoded(e);
    // Runs after the answer, so speech added now is played at the next packet at the earliest.
    resample(e);
    // 12. Work timing.
    if (e.config.rxTimingDiag) {
        // workStart was read after the answer was sent, so this covers decoding and refilling; the
        // time up to the answer is measured by feedMetrics.
        const uint64_t us = (e.ports.monotonicNs() - workStart) / 1000;
        if (rxWork_add(&rx.work, us, e.queueReady ? waveformQueue_count(&e.queue) : 0)) {
            char line[512];
            if (rxWork_report(&rx.work, circularFloat_count(&e.rx4), line, sizeof line))
                logPrintf("%s", line);
        }
    }
    bufferDescriptor_destroy(&d);
}
