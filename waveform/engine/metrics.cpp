// Engine metrics: metric accumulators, lost-source-block inference and receive work statistics.
//
// The accumulator measures the arrival rate from the packets' own VITA timestamps: the interval
// between two valid consecutive timestamps, in picoseconds, is summed with the samples it carried,
// and rate = samples x 10^12 / picoseconds. An invalid timestamp (wrong kind, fractional part of a
// whole second or more) breaks the chain; an interval that is not positive or not representable
// is skipped but its timestamp starts the next interval, so one bad timestamp costs one interval.
#include "waveform/engine/metrics.h"

#include <cstdio>
#include <cstring>

#include "waveform/stream/buffer_descriptor.h"

namespace {

// Turns per-packet facts into running totals and formats them as text lines once enough packets
// have been counted. A descriptor passes through metrics_packetSample and metrics_feed, while lost
// source blocks and transmission summaries are added beside it, until a report function prints and
// clears the totals. The previous timestamp survives a report, so the interval across the boundary
// is still measured. Receive work runs on a separate record, RxWorkStats, with the same fill,
// report and clear cycle. A line that does not fit its buffer leaves the totals in place and
// counting goes on.
constexpr uint64_t PS_PER_SECOND = 1000000000000ull;
// Largest integer-second difference whose picoseconds fit an int64 (9223372 x 10^12 < 2^63).
constexpr int64_t MAX_SECONDS_DIFFERENCE = 9223372;
constexpr uint64_t SUPERFRAME_SAMPLES = 10080; // 21 voice frames of 480 samples
// A superframe is not a whole number of these blocks (10080 / 128 = 78.75), so losses are judged
// by the deficit against the superframe, not by the interval's own block count.
constexpr uint64_t SOURCE_BLOCK_SAMPLES = 128;
constexpr uint64_t SOURCE_BLOCK_TOLERANCE = 2;
// At 187.5 packets per second one packet lasts 5333.3 microseconds; this is that time rounded up.
constexpr uint64_t RX_WORK_BUDGET_US = 5334;

// The room left, UINT32_MAX - a, cannot wrap, so the test comes before the addition. With a =
// 4294967290 and b = 10 the room is 5 and the result sticks at UINT32_MAX.
uint32_t add32(uint32_t a, uint32_t b) {
    return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}
uint64_t add64(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}
uint32_t max32(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}
uint64_t max64(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

// The interval from the previous timestamp to this one in picoseconds; false when it is too far
// apart, would overflow, or is not positive.
bool intervalPs(uint32_t previousInteger, uint64_t previousFractional, uint32_t integer,
                uint64_t fractional, uint64_t *out) {
    // Both values are widened before the subtraction, so a timestamp that steps back gives a
    // negative difference instead of a huge unsigned one.
    const int64_t seconds = static_cast<int64_t>(integer) - static_cast<int64_t>(previousInteger);
    if (seconds > MAX_SECONDS_DIFFERENCE || seconds < -MAX_SECONDS_DIFFERENCE) {
        return false;
    }
    const int64_t whole = seconds * static_cast<int64_t>(PS_PER_SECOND);
    // The fractional part may be negative and then borrows from the whole seconds: from 10 s + 0.9
    // x 10^12 ps to 11 s + 0.1 x 10^12 ps, whole is 10^12, part is -0.8 x 10^12 and the total is
    // 0.2 x 10^12 ps.
    const int64_t part =
        static_cast<int64_t>(fractional) - static_cast<int64_t>(previousFractional);
    int64_t total = 0;
    // The range check above covers the product alone. At 9223372 seconds less than 0.04 s of int64
    // range is left, so adding the fractional part can still overflow.
    if (__builtin_add_overflow(whole, part, &total) || total <= 0) {
        return false;
    }
    *out = static_cast<uint64_t>(total);
    return true;
}

// Keeps the stream and the previous timestamp, clears every counter and maximum.
void clearCounters(MetricAccumulator *accumulator) {
    // Starts from a zeroed record and copies back what must survive, so a counter added to the
    // struct is cleared without a change here.
    MetricAccumulator kept = {};
    kept.started = accumulator->started;
    kept.streamId = accumulator->streamId;
    kept.havePrevious = accumulator->havePrevious;
    kept.previousInteger = accumulator->previousInteger;
    kept.previousFractional = accumulator->previousFractional;
    *accumulator = kept;
}

// Levels and durations such as queueMax, ambeQueueMax, prerollDelayMs and drainFrames are not
// tested: alone they do not cause a report. They are not lost either, because the report functions
// return before clearing.
bool nothingToReport(const MetricAccumulator *a) {
    const TxSummary &t = a->tx;
    return a->intervals == 0 && a->vitaGaps == 0 && a->sourceBlocks == 0 && t.nullFrames == 0 &&
           t.pcmClips == 0 && t.pcmInvalid == 0 && t.sendFailures == 0 && t.tailSamples == 0 &&
           t.tailUs == 0 && t.prerollFrames == 0 && t.ambeUnderflows == 0 && t.ambeOverflows == 0 &&
           t.ambeSequenceErrors == 0 && t.vocoderSubmitFailures == 0 && t.drainTimeouts == 0 &&
           t.drainDiscardedFrames == 0;
}

// Example: 188 intervals of 128 samples are 24064 samples; over 1.0026667 s of timestamps that
// gives 24000.0 Hz. Without a counted interval the time is 0 and so is the rate.
double rateHz(const MetricAccumulator *a) {
    if (a->timeTotalPs == 0) {
        return 0.0;
    }
    return static_cast<double>(a->samplesTotal) * static_cast<double>(PS_PER_SECOND) /
           static_cast<double>(a->timeTotalPs);
}

// Divides by intervals, not packets, because metrics_feed adds a turnaround only together with a
// valid interval.
double turnaroundMeanUs(const MetricAccumulator *a) {
    if (a->intervals == 0) {
        return 0.0;
    }
    return static_cast<double>(a->turnaroundSumUs) / static_cast<double>(a->intervals);
}

// snprintf's length when the line fits, else 0.
size_t fitted(int length, size_t size) {
    // snprintf returns the length the whole text needs without its NUL, so a length equal to size
    // already means a cut line. A negative result, an output error, also becomes 0.
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

} // namespace

MetricSample metrics_packetSample(const BufferDescriptor *d) {
    MetricSample sample{};
    sample.streamId = d->stream_id;
    // The timestamp kinds sit in bits 22-23 and 20-21 of the header word. A word with 0x00600000
    // set in that area passes: shifted by 22 it gives 1, and shifted by 20 it gives 6, whose low
    // two bits are 2.
    sample.timestampKindValid =
        ((d->vita_header >> 22) & 3u) == 1 && ((d->vita_header >> 20) & 3u) == 2;
    sample.integerSeconds = d->timestamp_int;
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    sample.fractionalPs =
        (static_cast<uint64_t>(d->timestamp_frac_hi) << 32) | d->timestamp_frac_lo;
    sample.samples = d->num_samples;
    sample.missingPackets = d->missing_packets;
    return sample;
}

void metrics_clear(MetricAccumulator *accumulator) {
    *accumulator = MetricAccumulator{};
}

bool metrics_feed(MetricAccumulator *accumulator, const MetricSample *sample) {
    // A change of stream discards the unreported figures of the old one. The started flag is
    // needed as well, since a cleared accumulator holds stream id 0, which a real stream could
    // also have.
    if (!accumulator->started || accumulator->streamId != sample->streamId) {
        metrics_clear(accumulator);
        accumulator->started = true;
        accumulator->streamId = sample->streamId;
    }
    // Gaps and queue level are taken before the timestamp tests, so a packet with an unusable
    // timestamp still contributes them.
    accumulator->vitaGaps = add32(accumulator->vitaGaps, sample->missingPackets);
    accumulator->queueMax = max32(accumulator->queueMax, sample->queueLevel);
    if (!sample->timestampKindValid || sample->fractionalPs >= PS_PER_SECOND) {
        accumulator->havePrevious = false;
        return false;
    }
    // The first timestamp only sets the starting point, and its packet's samples and turnaround
    // are not counted. After a clear it therefore takes 189 good packets to complete 188
    // intervals.
    if (!accumulator->havePrevious) {
        accumulator->havePrevious = true;
        accumulator->previousInteger = sample->integerSeconds;
        accumulator->previousFractional = sample->fractionalPs;
        return false;
    }
    uint64_t interval = 0;
    const bool valid = intervalPs(accumulator->previousInteger, accumulator->previousFractional,
                                  sample->integerSeconds, sample->fractionalPs, &interval);
    // Stored before the validity test below. With timestamps of 100 s, 50 s and 51 s the step back
    // is dropped, and the next interval is a correct 1 s.
    accumulator->previousInteger = sample->integerSeconds;
    accumulator->previousFractional = sample->fractionalPs;
    if (!valid) {
        return false;
    }
    accumulator->samplesTotal = add64(accumulator->samplesTotal, sample->samples);
    accumulator->timeTotalPs = add64(accumulator->timeTotalPs, interval);
    accumulator->turnaroundSumUs = add64(accumulator->turnaroundSumUs, sample->turnaroundUs);
    accumulator->turnaroundMaxUs = max64(accumulator->turnaroundMaxUs, sample->turnaroundUs);
    accumulator->intervals = add32(accumulator->intervals, 1);
    if (sample->turnaroundUs > sample->budgetUs) {
        accumulator->overBudget = add32(accumulator->overBudget, 1);
    }
    // Stays true on later valid intervals until the counters are cleared, so a report that failed
    // to format is tried again.
    return accumulator->intervals >= METRICS_REPORT_INTERVALS;
}

// Lost blocks shorten the distance between two syncs by multiples of 128 samples. With three lost,
// the interval is 9696, the deficit 384, blocks = (384 + 64) / 128 = 3 and the error 0, so 3 is
// added.
uint32_t metrics_sourceBlocks(MetricAccumulator *accumulator, uint64_t intervalSamples) {
    // Deficit below the nearest superframe multiple (halves up, at least one superframe).
    uint64_t deficit = 0;
    if (intervalSamples < SUPERFRAME_SAMPLES) {
        deficit = SUPERFRAME_SAMPLES - intervalSamples;
    } else {
        // An interval spanning several superframes is measured against the next multiple. For
        // 19900 the remainder is 9820 and the deficit 260. A remainder in the lower half means the
        // interval is longer than a multiple, which lost blocks do not explain.
        const uint64_t remainder = intervalSamples % SUPERFRAME_SAMPLES;
        if (remainder < SUPERFRAME_SAMPLES / 2) {
            return 0;
        }
        deficit = SUPERFRAME_SAMPLES - remainder;
    }
    const uint64_t blocks = (deficit + SOURCE_BLOCK_SAMPLES / 2) / SOURCE_BLOCK_SAMPLES;
    const uint64_t expected = blocks * SOURCE_BLOCK_SAMPLES;
    // The larger value is put first because the operands are unsigned. A deficit of 260 rounds to
    // 2 blocks, or 256 samples; its error of 4 exceeds the tolerance and nothing is counted. A
    // deficit of 257 would pass with 2 blocks.
    const uint64_t error = deficit > expected ? deficit - expected : expected - deficit;
    if (blocks == 0 || error > SOURCE_BLOCK_TOLERANCE) {
        return 0;
    }
    const uint32_t added = static_cast<uint32_t>(blocks); // at most 10080 / 128 + 1
    accumulator->sourceBlocks = add32(accumulator->sourceBlocks, added);
    return added;
}

// Three rules apply: event counts are summed, sampleQueueMax keeps its peak, and tail, pre-roll,
// drain length and the AMBE and pending maxima are overwritten. After two transmissions in one
// report the overwritten fields describe the second.
void metrics_addTxSummary(MetricAccumulator *accumulator, const TxSummary *summary) {
    TxSummary &t = accumulator->tx;
    t.nullFrames = add32(t.nullFrames, summary->nullFrames);
    t.pcmClips = add32(t.pcmClips, summary->pcmClips);
    t.pcmInvalid = add32(t.pcmInvalid, summary->pcmInvalid);
    t.sendFailures = add32(t.sendFailures, summary->sendFailures);
    t.sampleQueueMax = max32(t.sampleQueueMax, summary->sampleQueueMax);
    // The report prints queue_max from the accumulator, not from the summary, so the
    // transmission's peak has to be raised here too.
    accumulator->queueMax = max32(accumulator->queueMax, summary->sampleQueueMax);
    t.tailSamples = summary->tailSamples;
    t.tailUs = summary->tailUs;
    t.prerollFrames = summary->prerollFrames;
    t.prerollDelayMs = summary->prerollDelayMs;
    t.ambeQueueMax = summary->ambeQueueMax;
    t.ambeUnderflows = add32(t.ambeUnderflows, summary->ambeUnderflows);
    t.ambeOverflows = add32(t.ambeOverflows, summary->ambeOverflows);
    t.ambeSequenceErrors = add32(t.ambeSequenceErrors, summary->ambeSequenceErrors);
    t.vocoderSubmitFailures = add32(t.vocoderSubmitFailures, summary->vocoderSubmitFailures);
    t.vocoderPendingMax = summary->vocoderPendingMax;
    t.drainFrames = summary->drainFrames;
    t.drainTimeouts = add32(t.drainTimeouts, summary->drainTimeouts);
    t.drainDiscardedFrames = add32(t.drainDiscardedFrames, summary->drainDiscardedFrames);
}

size_t metrics_reportRx(MetricAccumulator *accumulator, const char *mode, char *out, size_t size,
                        char *rxTurnaroundLine, size_t turnaroundSize) {
    if (nothingToReport(accumulator) || out == nullptr) {
        return 0;
    }
    const MetricAccumulator *a = accumulator;
    const double mean = turnaroundMeanUs(a);
    const size_t length =
        fitted(std::snprintf(out, size,
                             "CORVANE_DV_METRIC v=2 mode=%s dir=RX rate_hz=%.1f vita_gaps=%u "
                             "source_blocks=%u turn_mean_us=%.1f turn_max_us=%llu queue_max=%u\n",
                             mode, rateHz(a), a->vitaGaps, a->sourceBlocks, mean,
                             static_cast<unsigned long long>(a->turnaroundMaxUs), a->queueMax),
               size);
    if (length == 0) {
        return 0;
    }
    if (rxTurnaroundLine != nullptr && turnaroundSize > 0) {
        const size_t turnaround = fitted(
            std::snprintf(rxTurnaroundLine, turnaroundSize,
                          "CORVANE_DSTAR_DIAG rx_turnaround packets=%u mean_us=%.1f max_us=%llu "
                          "over_budget=%u\n",
                          a->intervals, mean, static_cast<unsigned long long>(a->turnaroundMaxUs),
                          a->overBudget),
            turnaroundSize);
        // snprintf leaves a cut line behind, which is emptied so that the caller does not print
        // half of it. The counters are still cleared below, because the main line decides whether
        // the report succeeded.
        if (turnaround == 0) {
            rxTurnaroundLine[0] = '\0';
        }
    }
    // Must follow both lines, since `a` points to this same record.
    clearCounters(accumulator);
    return length;
}

// A summary may arrive when no interval has been counted; the line is then still produced, with
// rate_hz=0.0.
size_t metrics_reportTx(MetricAccumulator *accumulator, const char *mode, char *out, size_t size) {
    if (nothingToReport(accumulator) || out == nullptr) {
        return 0;
    }
    const MetricAccumulator *a = accumulator;
    const TxSummary &t = a->tx;
    const size_t length = fitted(
        std::snprintf(out, size,
                      "CORVANE_DV_METRIC v=3 mode=%s dir=TX rate_hz=%.1f vita_gaps=%u "
                      "null_frames=%u pcm_clips=%u pcm_invalid=%u send_failures=%u queue_max=%u "
                      "tail_samples=%u tail_us=%llu preroll_frames=%u preroll_delay_ms=%u "
                      "ambe_queue_max=%u ambe_underflows=%u ambe_overflows=%u "
                      "ambe_sequence_errors=%u vocoder_submit_failures=%u vocoder_pending_max=%u "
                      "drain_frames=%u drain_timeouts=%u drain_discarded_frames=%u\n",
                      mode, rateHz(a), a->vitaGaps, t.nullFrames, t.pcmClips, t.pcmInvalid,
                      t.sendFailures, a->queueMax, t.tailSamples,
                      static_cast<unsigned long long>(t.tailUs), t.prerollFrames, t.prerollDelayMs,
                      t.ambeQueueMax, t.ambeUnderflows, t.ambeOverflows, t.ambeSequenceErrors,
                      t.vocoderSubmitFailures, t.vocoderPendingMax, t.drainFrames, t.drainTimeouts,
                      t.drainDiscardedFrames),
        size);
    if (length == 0) {
        return 0;
    }
    clearCounters(accumulator);
    return length;
}

bool rxWork_add(RxWorkStats *stats, uint64_t workUs, uint32_t queueLevel) {
    stats->packets = add32(stats->packets, 1);
    stats->sumUs = add64(stats->sumUs, workUs);
    stats->maxUs = max64(stats->maxUs, workUs);
    if (workUs > RX_WORK_BUDGET_US) {
        stats->overBudget = add32(stats->overBudget, 1);
    }
    stats->queueMax = max32(stats->queueMax, queueLevel);
    // Remains true until rxWork_report has cleared the record, so a report that did not fit is
    // attempted again at the next packet.
    return stats->packets >= METRICS_REPORT_INTERVALS;
}

// In the receive pipeline the work time given to rxWork_add already spans these calls, so the two
// sums overlap and must not be added together.
void rxWork_addVocoderCall(RxWorkStats *stats, uint64_t us) {
    stats->vocoderCalls = add32(stats->vocoderCalls, 1);
    stats->vocoderSumUs = add64(stats->vocoderSumUs, us);
    stats->vocoderMaxUs = max64(stats->vocoderMaxUs, us);
}

void rxWork_countAudioBlock(RxWorkStats *stats) {
    stats->audioBlocks = add32(stats->audioBlocks, 1);
}
// The receive pipeline counts each packet it times either here or as a zero packet, so
// output_packets and zero_packets together match packets in a report.
void rxWork_countOutputPacket(RxWorkStats *stats) {
    stats->outputPackets = add32(stats->outputPackets, 1);
}
void rxWork_countZeroPacket(RxWorkStats *stats) {
    stats->zeroPackets = add32(stats->zeroPackets, 1);
}

// rx4Queued is the buffer level at the moment of the report, passed in by the caller; the other
// figures cover the whole period.
size_t rxWork_report(RxWorkStats *stats, uint32_t rx4Queued, char *out, size_t size) {
    if (out == nullptr) {
        return 0;
    }
    const double mean = stats->packets == 0 ? 0.0
                                            : static_cast<double>(stats->sumUs) /
                                                  static_cast<double>(stats->packets);
    // A period without voice frames has no vocoder calls, and its mean is printed as 0.0.
    const double vocoderMean =
        stats->vocoderCalls == 0
            ? 0.0
            : static_cast<double>(stats->vocoderSumUs) / static_cast<double>(stats->vocoderCalls);
    const size_t length = fitted(
        std::snprintf(out, size,
                      "CORVANE_DSTAR_DIAG rx_work packets=%u mean_us=%.1f max_us=%llu "
                      "over_budget=%u queue_max=%u vocoder_calls=%u audio_blocks=%u "
                      "output_packets=%u zero_packets=%u rx4_queued=%u vocoder_mean_us=%.1f "
                      "vocoder_max_us=%llu\n",
                      stats->packets, mean, static_cast<unsigned long long>(stats->maxUs),
                      stats->overBudget, stats->queueMax, stats->vocoderCalls, stats->audioBlocks,
                      stats->outputPackets, stats->zeroPackets, rx4Queued, vocoderMean,
                      static_cast<unsigned long long>(stats->vocoderMaxUs)),
        size);
    if (length == 0) {
        return 0;
    }
    *stats = RxWorkStats{};
    return length;
}
