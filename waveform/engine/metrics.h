// Engine metrics: the per-direction MetricAccumulator behind the CORVANE_DV_METRIC v=2 (receive)
// and v=3 (transmit) lines, the lost-source-block inference from sync intervals, and the receive
// work statistics (rx_work). Pure records and functions: no clock, no lock, no allocation; the
// report functions format the line into a caller buffer and the engine prints it.
// Used by the scheduler thread only. Counters are 32-bit and saturate; sums are 64-bit and
// saturate; a timestamp interval that would overflow is not counted.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of a buffer that holds any metric or rx_work line.
constexpr size_t METRICS_LINE_SIZE = 768;
// Packets per report (about one second at 187.5 packets per second).
constexpr uint32_t METRICS_REPORT_INTERVALS = 188;

// The transmission's figures added once per transmission (tail flushed).
struct TxSummary {
    uint32_t nullFrames, pcmClips, pcmInvalid, sendFailures;
    uint32_t sampleQueueMax; // raises queue_max
    uint32_t tailSamples;
    uint64_t tailUs;
    uint32_t prerollFrames, prerollDelayMs, ambeQueueMax, ambeUnderflows, ambeOverflows;
    uint32_t ambeSequenceErrors, vocoderSubmitFailures, vocoderPendingMax, drainFrames;
    uint32_t drainTimeouts, drainDiscardedFrames;
};

struct MetricAccumulator {
    bool started;
    uint32_t streamId;
    bool havePrevious;
    uint32_t previousInteger;
    uint64_t previousFractional; // picoseconds
    uint32_t intervals, vitaGaps, sourceBlocks, overBudget, queueMax;
    uint64_t samplesTotal, timeTotalPs, turnaroundSumUs, turnaroundMaxUs;
    TxSummary tx; // summed transmit figures (saturating), transmit accumulator only
};

// One packet's facts for the metric feed.
struct MetricSample {
    uint32_t streamId;
    bool timestampKindValid; // TSI 1 and TSF 2
    uint32_t integerSeconds;
    uint64_t fractionalPs;
    uint32_t samples;
    uint32_t missingPackets;
    uint64_t turnaroundUs;
    uint64_t budgetUs; // 5334
    uint32_t queueLevel;
};

struct BufferDescriptor;
// The packet's own facts from its descriptor: stream id, timestamp kind (TSI 1 and TSF 2 in the
// header word), timestamps, samples and missing packets. Turnaround, budget and queue level are
// left 0 for the caller.
MetricSample metrics_packetSample(const BufferDescriptor *descriptor);

void metrics_clear(MetricAccumulator *accumulator);
// Feeds one packet; true when 188 valid intervals completed a report (then call metrics_report*).
bool metrics_feed(MetricAccumulator *accumulator, const MetricSample *sample);
// Lost 128-sample source blocks inferred from a sync interval (superframe 10080 samples,
// tolerance 2 samples); adds them to sourceBlocks and returns how many were added.
uint32_t metrics_sourceBlocks(MetricAccumulator *accumulator, uint64_t intervalSamples);
// Adds a transmission's summary (saturating) to the transmit accumulator.
void metrics_addTxSummary(MetricAccumulator *accumulator, const TxSummary *summary);
// Formats the receive report ("CORVANE_DV_METRIC v=2 ...\n") into out and clears the counters
// (stream id and previous timestamp kept). Returns the length, or 0 when there is nothing to report
// or the line does not fit `size` (nothing is cleared then). `rxTurnaroundLine` (may be nullptr)
// receives the rx_turnaround diagnostic line of the same report (empty when it does not fit).
size_t metrics_reportRx(MetricAccumulator *accumulator, const char *mode, char *out, size_t size,
                        char *rxTurnaroundLine, size_t turnaroundSize);
// Formats the transmit report ("CORVANE_DV_METRIC v=3 ...\n"); same rules.
size_t metrics_reportTx(MetricAccumulator *accumulator, const char *mode, char *out, size_t size);

// Receive work statistics (CORVANE_DSTAR_DIAG_RX_TIMING).
struct RxWorkStats {
    uint32_t packets, overBudget, queueMax, vocoderCalls, audioBlocks, outputPackets, zeroPackets;
    uint64_t sumUs, maxUs, vocoderSumUs, vocoderMaxUs;
};
// Adds one packet's work; true when 188 packets are complete (then format and clear).
bool rxWork_add(RxWorkStats *stats, uint64_t workUs, uint32_t queueLevel);
// Adds one vocoder submission and its time (lock included).
void rxWork_addVocoderCall(RxWorkStats *stats, uint64_t us);
// Counts a decoded audio block, an output packet or a zero packet.
void rxWork_countAudioBlock(RxWorkStats *stats);
void rxWork_countOutputPacket(RxWorkStats *stats);
void rxWork_countZeroPacket(RxWorkStats *stats);
// "CORVANE_DSTAR_DIAG rx_work ...\n" into out; clears the statistics. Returns the length, or 0
// when the line does not fit `size` (nothing is cleared then).
size_t rxWork_report(RxWorkStats *stats, uint32_t rx4Queued, char *out, size_t size);
