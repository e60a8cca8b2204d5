// Engine metrics: the timestamp chain of the metric feed, the report lines, lost source blocks,
// the transmit summary and the receive work statistics.
#include "waveform/engine/metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Picoseconds in a second. A fractional part equal to this or above is not a valid timestamp.
constexpr uint64_t PS = 1000000000000ull;

// The i-th packet of a stream of `samples`-sample packets at `rateHz`, timestamped exactly
// (picoseconds rounded down), starting at `startSeconds` + `startPs`.
MetricSample packetAt(uint32_t streamId, uint64_t index, uint32_t samples, uint64_t rateHz,
                      uint32_t startSeconds, uint64_t startPs) {
    // Each time is computed from the index rather than added up, so the rounding does not
    // accumulate. Packet 188 of 128 samples at 24000 Hz lies 24064 / 24000 s after the start: one
    // whole second and 2666666666 ps. The product stays within 64 bits as long as index times
    // samples is below about 18 million.
    const uint64_t ps = startPs + index * samples * PS / rateHz;
    MetricSample s = {};
    s.streamId = streamId;
    s.timestampKindValid = true;
    s.integerSeconds = startSeconds + static_cast<uint32_t>(ps / PS);
    s.fractionalPs = ps % PS;
    s.samples = samples;
    s.budgetUs = 5334;
    return s;
}

// Leaves turnaround, queue level and missing packets at 0, so a test sets just the fields it is
// about. All stamps share one stream id and thus belong to one chain.
MetricSample stamp(uint32_t seconds, uint64_t fractional, bool kindValid = true) {
    MetricSample s = {};
    s.streamId = 0x84000001u;
    s.timestampKindValid = kindValid;
    s.integerSeconds = seconds;
    s.fractionalPs = fractional;
    s.samples = 128;
    s.budgetUs = 5334;
    return s;
}

// An empty string stands for no report. The diagnostic buffer is read only when a line was made,
// since it starts uninitialised. A successful report clears the accumulator, so a second call
// straight after returns nothing.
std::string reportRx(MetricAccumulator *a, std::string *turnaround = nullptr) {
    char line[METRICS_LINE_SIZE];
    char diag[METRICS_LINE_SIZE];
    const size_t length = metrics_reportRx(a, "DSTR", line, sizeof(line), diag, sizeof(diag));
    if (turnaround != nullptr) {
        *turnaround = length == 0 ? "" : diag;
    }
    return length == 0 ? "" : std::string(line, length);
}

std::string reportTx(MetricAccumulator *a) {
    char line[METRICS_LINE_SIZE];
    const size_t length = metrics_reportTx(a, "DSTR", line, sizeof(line));
    return length == 0 ? "" : std::string(line, length);
}

// The rate is samples over elapsed timestamp time, so it follows the timestamps and not the speed
// of the test. In the second row the start lies 3 ms before a whole second, and the first step of
// 5.33 ms already carries into the integer seconds.
TEST(MetricFeed, RateFromTimestampsAfter188Intervals) {
    struct Case {
        uint32_t samples;
        uint64_t rateHz; // the timestamps' sample rate
        uint32_t startSeconds;
        uint64_t startPs;
        const char *rate;
        const char *why;
    } cases[] = {
        {128, 24000, 1700000000, 0, "rate_hz=24000.0", "187.5 packets/s from a whole second"},
        {128, 24000, 1700000000, PS - 3 * PS / 1000, "rate_hz=24000.0",
         "chain crosses a second boundary in its first packets"},
        {256, 24000, 5, 123456789, "rate_hz=24000.0", "93.75 packets/s of 256 samples"},
        {128, 48000, 7, 0, "rate_hz=48000.0", "timestamps twice as dense"},
        {128, 12000, 7, 0, "rate_hz=12000.0", "timestamps half as dense"},
    };
    for (const Case &c : cases) {
        MetricAccumulator a;
        metrics_clear(&a);
        // 189 packets give 188 intervals: only the last feed completes a report.
        for (uint64_t i = 0; i < 189; ++i) {
            MetricSample s =
                packetAt(0x84000001u, i, c.samples, c.rateHz, c.startSeconds, c.startPs);
            s.turnaroundUs = 100;
            s.queueLevel = 3;
            EXPECT_EQ(metrics_feed(&a, &s), i == 188) << c.why << " packet " << i;
        }
        std::string turnaround;
        const std::string line = reportRx(&a, &turnaround);
        EXPECT_NE(line.find(c.rate), std::string::npos) << c.why << ": " << line;
        EXPECT_EQ(turnaround, "CORVANE_DSTAR_DIAG rx_turnaround packets=188 mean_us=100.0 "
                              "max_us=100 over_budget=0\n")
            << c.why;
    }
}

// The single odd values sit at different packets, which shows that maximum, sum and gap count are
// each kept over the whole period rather than taken from the last packet.
TEST(MetricFeed, ReceiveLinesAndClearing) {
    MetricAccumulator a;
    metrics_clear(&a);
    for (uint64_t i = 0; i < 189; ++i) {
        MetricSample s = packetAt(0x84000001u, i, 128, 24000, 100, 0);
        // The first packet has no interval, so its turnaround is not counted.
        s.turnaroundUs = i == 50 ? 6000 : 100;
        s.queueLevel = i == 70 ? 7 : 2;
        s.missingPackets = i == 80 ? 3 : 0;
        metrics_feed(&a, &s);
    }
    // 9952 is one block of 128 samples short of the 10080 in a superframe, which gives the
    // source_blocks=1 expected below.
    metrics_sourceBlocks(&a, 9952);
    std::string turnaround;
    // mean = (187 x 100 + 6000) / 188 = 131.38
    EXPECT_EQ(reportRx(&a, &turnaround),
              "CORVANE_DV_METRIC v=2 mode=DSTR dir=RX rate_hz=24000.0 vita_gaps=3 "
              "source_blocks=1 turn_mean_us=131.4 turn_max_us=6000 queue_max=7\n");
    EXPECT_EQ(turnaround, "CORVANE_DSTAR_DIAG rx_turnaround packets=188 mean_us=131.4 "
                          "max_us=6000 over_budget=1\n");
    // Cleared, but the chain goes on from the last timestamp: the next packet is one interval.
    EXPECT_EQ(reportRx(&a), "") << "a second report right after has nothing to say";
    // Index 189 follows directly on the last packet fed above, so the interval is one normal
    // packet length.
    MetricSample next = packetAt(0x84000001u, 189, 128, 24000, 100, 0);
    metrics_feed(&a, &next);
    EXPECT_EQ(a.intervals, 1u) << "previous timestamp kept across the report";
    EXPECT_EQ(a.samplesTotal, 128u);
}

TEST(MetricFeed, TimestampChain) {
    const uint64_t step = 128 * PS / 24000; // 5333333333 ps
    // An interval counts only between two valid timestamps that move forward. In the backwards
    // case the times are 0, 2, 1 and 3 steps: 0 to 2 counts, 2 to 1 does not, and 1 to 3 counts,
    // which makes two intervals and 4 steps. An invalid timestamp costs two intervals, since the
    // next packet has nothing to measure from. The upper limit comes from signed 64 bits, which
    // hold about 9223372.04 s in picoseconds.
    struct Case {
        std::vector<MetricSample> packets;
        uint32_t intervals;
        uint64_t timePs;
        const char *why;
    } cases[] = {
        {{stamp(10, 0), stamp(10, step), stamp(10, 2 * step)}, 2, 2 * step, "a plain chain"},
        {{stamp(10, 0), stamp(10, step), stamp(10, PS), stamp(10, 3 * step), stamp(10, 4 * step)},
         2,
         2 * step,
         "fractional 10^12 breaks the chain: no interval to it nor from it"},
        {{stamp(10, 0), stamp(10, step), stamp(10, 2 * step, false), stamp(10, 3 * step),
          stamp(10, 4 * step)},
         2,
         2 * step,
         "a timestamp of another kind breaks the chain the same way"},
        {{stamp(10, 0), stamp(10, 2 * step), stamp(10, step), stamp(10, 3 * step)},
         2,
         2 * step + 2 * step,
         "a backwards timestamp costs one interval; the next measures from it"},
        {{stamp(10, step), stamp(10, step), stamp(10, 2 * step)},
         1,
         step,
         "an equal timestamp is no positive interval"},
        {{stamp(10, PS - 1000), stamp(11, 4000)}, 1, 5000, "carry into the integer seconds"},
        {{stamp(0, 0), stamp(9223372, 0)}, 1, 9223372 * PS, "largest integer difference"},
        {{stamp(0, 0), stamp(9223373, 0)}, 0, 0, "integer difference beyond +-9223372 s"},
        {{stamp(0, 0), stamp(9223372, PS - 1)}, 0, 0, "sum overflows 64 bits"},
        {{stamp(0, PS - 1), stamp(9223372, 0)},
         1,
         9223372 * PS - (PS - 1),
         "largest difference with a negative fractional part"},
        {{stamp(4000000000u, 0), stamp(10, 0), stamp(10, step)},
         1,
         step,
         "a huge backwards jump is invalid, the chain restarts from it"},
    };
    for (const Case &c : cases) {
        MetricAccumulator a;
        metrics_clear(&a);
        for (const MetricSample &s : c.packets) {
            metrics_feed(&a, &s);
        }
        EXPECT_EQ(a.intervals, c.intervals) << c.why;
        EXPECT_EQ(a.timeTotalPs, c.timePs) << c.why;
        // Samples are added only with a counted interval; otherwise the rate would be wrong after
        // each break in the chain.
        EXPECT_EQ(a.samplesTotal, 128ull * c.intervals) << c.why;
    }
}

TEST(MetricFeed, AnotherStreamClearsEverything) {
    MetricAccumulator a;
    metrics_clear(&a);
    MetricSample s = stamp(10, 0);
    s.missingPackets = 4;
    s.queueLevel = 9;
    metrics_feed(&a, &s);
    s = stamp(10, 5333333333ull);
    metrics_feed(&a, &s);
    metrics_sourceBlocks(&a, 9952);
    ASSERT_EQ(a.intervals, 1u);

    // This timestamp would continue the old chain by one normal step, so the absence of an
    // interval can only come from the changed stream id.
    MetricSample other = stamp(10, 2 * 5333333333ull);
    other.streamId = 0x84000002u;
    other.missingPackets = 1;
    other.queueLevel = 2;
    metrics_feed(&a, &other);
    EXPECT_EQ(a.streamId, 0x84000002u);
    EXPECT_EQ(a.intervals, 0u) << "the new stream's first packet has no interval";
    EXPECT_EQ(a.vitaGaps, 1u) << "the old stream's gaps are gone";
    EXPECT_EQ(a.queueMax, 2u);
    EXPECT_EQ(a.sourceBlocks, 0u);
    EXPECT_EQ(a.samplesTotal, 0u);
}

// Each counter is put just below its limit and then pushed past it. Plain addition would wrap and
// report a small number: the gaps, UINT32_MAX - 1 plus 5, would read 3.
TEST(MetricFeed, CountersSaturate) {
    MetricAccumulator a;
    metrics_clear(&a);
    MetricSample s = stamp(10, 0);
    s.missingPackets = UINT32_MAX - 1;
    metrics_feed(&a, &s);
    // The timestamp is the same as before, so there is no interval, yet the gaps are still
    // counted.
    s.missingPackets = 5;
    metrics_feed(&a, &s);
    EXPECT_EQ(a.vitaGaps, UINT32_MAX);

    a.sourceBlocks = UINT32_MAX;
    metrics_sourceBlocks(&a, 9952);
    EXPECT_EQ(a.sourceBlocks, UINT32_MAX);

    a.turnaroundSumUs = UINT64_MAX - 10;
    // One second after the last timestamp, so the packet completes an interval; without one its
    // turnaround would not be added.
    s = stamp(11, 0);
    s.turnaroundUs = 1000;
    metrics_feed(&a, &s);
    EXPECT_EQ(a.turnaroundSumUs, UINT64_MAX);

    TxSummary summary = {};
    summary.nullFrames = 10;
    // Adding 10 would wrap to 6 without the limit.
    a.tx.nullFrames = UINT32_MAX - 3;
    metrics_addTxSummary(&a, &summary);
    EXPECT_EQ(a.tx.nullFrames, UINT32_MAX);
}

// Both directions follow the same rule: at least one count or the tail time must be non-zero.
// Queue level, turnaround and preroll delay only describe a report and do not cause one.
TEST(MetricReport, NothingToReportGivesNoLine) {
    struct Case {
        void (*prepare)(MetricAccumulator *);
        bool reported;
        const char *why;
    } cases[] = {
        {[](MetricAccumulator *) {}, false, "a fresh accumulator"},
        {[](MetricAccumulator *a) {
             MetricSample s = stamp(10, 0);
             s.queueLevel = 5;
             s.turnaroundUs = 9000;
             metrics_feed(a, &s);
         },
         false, "one packet: no interval, no gap"},
        {[](MetricAccumulator *a) { a->tx.prerollDelayMs = 390; }, false,
         "preroll delay alone is not a count"},
        {[](MetricAccumulator *a) { a->vitaGaps = 1; }, true, "a gap"},
        {[](MetricAccumulator *a) { a->sourceBlocks = 1; }, true, "a lost source block"},
        {[](MetricAccumulator *a) { a->intervals = 1; }, true, "an interval"},
        {[](MetricAccumulator *a) { a->tx.tailUs = 1; }, true, "a transmit tail time"},
        {[](MetricAccumulator *a) { a->tx.drainDiscardedFrames = 1; }, true,
         "discarded drain frames"},
    };
    for (const Case &c : cases) {
        MetricAccumulator a;
        metrics_clear(&a);
        c.prepare(&a);
        EXPECT_EQ(!reportRx(&a).empty(), c.reported) << c.why << " (receive)";
        // The state is built anew for the transmit check, because the receive report before it
        // clears what it prints.
        metrics_clear(&a);
        c.prepare(&a);
        EXPECT_EQ(!reportTx(&a).empty(), c.reported) << c.why << " (transmit)";
    }
}

// Losing the counts along with the line would hide the gaps for good, so a report that does not
// fit leaves them for the next attempt. The second diagnostic line is not asked for here: null
// with size 0.
TEST(MetricReport, TooSmallBufferClearsNothing) {
    MetricAccumulator a;
    metrics_clear(&a);
    a.vitaGaps = 2;
    char small[16];
    EXPECT_EQ(metrics_reportRx(&a, "DSTR", small, sizeof(small), nullptr, 0), 0u);
    EXPECT_EQ(a.vitaGaps, 2u) << "the report waits for a buffer that holds it";
    EXPECT_EQ(metrics_reportTx(&a, "DSTR", small, sizeof(small)), 0u);
    EXPECT_EQ(a.vitaGaps, 2u);
}

// A superframe is 21 frames of 96 bits at 5 samples, or 10080 samples. The interval is compared
// with the nearest whole number of superframes, at least one, and the shortfall must be within 2
// samples of a multiple of 128. For 19904 that is 20160 - 19904 = 256, two blocks; for 9949 it is
// 131, which is 3 away from 128 and counts as nothing.
TEST(MetricSourceBlocks, LostBlocksFromSyncIntervals) {
    struct Case {
        uint64_t interval;
        uint32_t blocks;
        const char *why;
    } cases[] = {
        {10080, 0, "exactly one superframe"},
        {10081, 0, "longer than a superframe loses nothing"},
        {9952, 1, "one block short"},
        {9950, 1, "one block short, 2 samples off"},
        {9954, 1, "one block short, 2 samples the other way"},
        {9949, 0, "3 samples off is outside the tolerance"},
        {9955, 0, "3 samples off the other way"},
        {9696, 3, "three blocks short"},
        {20032, 1, "one block short of two superframes"},
        {19904, 2, "two blocks short of two superframes"},
        {15120, 0, "half way rounds up to two superframes: 5040 is no block multiple"},
        {15119, 0, "just under half way rounds down: nothing lost"},
        {5088, 39, "under one superframe counts against one superframe"},
        {0, 0, "no samples: 10080 is not within 2 of a block multiple"},
        {UINT64_MAX, 0, "largest interval"},
    };
    for (const Case &c : cases) {
        MetricAccumulator a;
        metrics_clear(&a);
        // The return value is the loss of this one interval, while the field adds up; they agree
        // here because each case starts cleared.
        EXPECT_EQ(metrics_sourceBlocks(&a, c.interval), c.blocks) << c.why;
        EXPECT_EQ(a.sourceBlocks, c.blocks) << c.why;
    }
}

TEST(MetricTransmit, SummaryReport) {
    MetricAccumulator a;
    metrics_clear(&a);
    // A short transmission: a few real packets, then the summary at the tail.
    for (uint64_t i = 0; i < 20; ++i) {
        MetricSample s = packetAt(0x84000002u, i, 128, 24000, 50, 0);
        // Lower than the summary's sampleQueueMax of 9855 on purpose: queue_max prints the larger
        // of the two. In the periodic test the summary holds 0, and the packets' 600 is printed.
        s.queueLevel = 9375;
        metrics_feed(&a, &s);
    }
    // The values differ from field to field, so two fields swapped in the output would show up.
    TxSummary summary = {};
    summary.nullFrames = 3;
    summary.pcmClips = 4;
    summary.pcmInvalid = 1;
    summary.sendFailures = 2;
    summary.sampleQueueMax = 9855;
    summary.tailSamples = 528;
    summary.tailUs = 123456;
    summary.prerollFrames = 6;
    // The division drops the fraction: 1875000 / 4800 = 390.625 becomes 390.
    summary.prerollDelayMs = (1200 + 675) * 1000 / 4800;
    summary.ambeQueueMax = 7;
    summary.ambeUnderflows = 8;
    summary.ambeOverflows = 9;
    summary.ambeSequenceErrors = 10;
    summary.vocoderSubmitFailures = 11;
    summary.vocoderPendingMax = 12;
    summary.drainFrames = 13;
    summary.drainTimeouts = 0;
    summary.drainDiscardedFrames = 14;
    metrics_addTxSummary(&a, &summary);
    EXPECT_EQ(reportTx(&a),
              "CORVANE_DV_METRIC v=3 mode=DSTR dir=TX rate_hz=24000.0 vita_gaps=0 null_frames=3 "
              "pcm_clips=4 pcm_invalid=1 send_failures=2 queue_max=9855 tail_samples=528 "
              "tail_us=123456 preroll_frames=6 preroll_delay_ms=390 ambe_queue_max=7 "
              "ambe_underflows=8 ambe_overflows=9 ambe_sequence_errors=10 "
              "vocoder_submit_failures=11 vocoder_pending_max=12 drain_frames=13 "
              "drain_timeouts=0 drain_discarded_frames=14\n");
    EXPECT_EQ(reportTx(&a), "") << "the summary is cleared with the report";
}

// No summary is added here, yet its fields are printed as zeros, so a transmit line has the same
// fields whether or not the transmission has ended.
TEST(MetricTransmit, PeriodicReportCarriesZeroSummary) {
    MetricAccumulator a;
    metrics_clear(&a);
    for (uint64_t i = 0; i < 189; ++i) {
        MetricSample s = packetAt(0x84000002u, i, 128, 24000, 50, 0);
        s.queueLevel = 600;
        metrics_feed(&a, &s);
    }
    EXPECT_EQ(reportTx(&a),
              "CORVANE_DV_METRIC v=3 mode=DSTR dir=TX rate_hz=24000.0 vita_gaps=0 null_frames=0 "
              "pcm_clips=0 pcm_invalid=0 send_failures=0 queue_max=600 tail_samples=0 "
              "tail_us=0 preroll_frames=0 preroll_delay_ms=0 ambe_queue_max=0 "
              "ambe_underflows=0 ambe_overflows=0 ambe_sequence_errors=0 "
              "vocoder_submit_failures=0 vocoder_pending_max=0 drain_frames=0 "
              "drain_timeouts=0 drain_discarded_frames=0\n");
}

TEST(RxWork, ReportEvery188Packets) {
    RxWorkStats stats = {};
    for (uint32_t i = 1; i <= 188; ++i) {
        // 186 packets of 1000 us, one of 6000 us (over budget), one of 5334 us (on budget).
        const uint64_t work = i == 10 ? 6000 : i == 20 ? 5334 : 1000;
        if (i <= 3) {
            // The three calls take 200, 400 and 600 us, which gives the maximum of 600 and the sum
            // of 1200 behind the mean.
            rxWork_addVocoderCall(&stats, 200 * i);
            rxWork_countAudioBlock(&stats);
        }
        rxWork_countOutputPacket(&stats);
        // True for packets 181 to 188, the 8 zero packets of the report.
        if (i > 180) {
            rxWork_countZeroPacket(&stats);
        }
        // The return value says that a report is due and turns true only at the 188th packet. The
        // 12 at packet 100 supplies queue_max.
        EXPECT_EQ(rxWork_add(&stats, work, i == 100 ? 12 : 1), i == 188) << "packet " << i;
    }
    char line[METRICS_LINE_SIZE];
    // 960 is passed in at report time and printed as rx4_queued; it is not gathered in the
    // statistics.
    const size_t length = rxWork_report(&stats, 960, line, sizeof(line));
    // mean = (186 x 1000 + 6000 + 5334) / 188 = 1049.64; vocoder mean = 1200 / 3
    EXPECT_EQ(std::string(line, length),
              "CORVANE_DSTAR_DIAG rx_work packets=188 mean_us=1049.6 max_us=6000 over_budget=1 "
              "queue_max=12 vocoder_calls=3 audio_blocks=3 output_packets=188 zero_packets=8 "
              "rx4_queued=960 vocoder_mean_us=400.0 vocoder_max_us=600\n");
    // The report also starts the next period, so the caller does not clear the statistics itself.
    EXPECT_EQ(stats.packets, 0u);
    EXPECT_EQ(stats.maxUs, 0u);
    EXPECT_EQ(stats.vocoderCalls, 0u);

    // Without vocoder calls the vocoder mean is 0.
    rxWork_add(&stats, 10, 0);
    // The report can be asked for before 188 packets are reached. With no vocoder call there is
    // nothing to divide by, so the mean has to be printed as 0.0.
    const size_t again = rxWork_report(&stats, 0, line, sizeof(line));
    EXPECT_NE(std::string(line, again).find("vocoder_mean_us=0.0 vocoder_max_us=0\n"),
              std::string::npos);
}

} // namespace
