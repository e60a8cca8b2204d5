// Receive statistics: continuity of packet counts (first, in sequence, gap, duplicate, entry
// reuse) and timing of timestamps (intervals in ps, the report every 188 intervals).
#include "waveform/stream/vita_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Sends hand-made packets through the two receive statistics, streamContinuity_step for packet
// counts and vitaTiming_step for timestamps, and compares results, printed lines and table
// contents. Both keep their state per stream in a table the caller owns, so a test clears its
// table first and then depends on the order of its packets. The timing part first checks
// vitaTiming_intervalPs alone, then sends whole runs through feed, with offsets mostly made by
// uniform, or single steps where the slot contents matter.
const uint32_t kStream = 0x84000001;
const uint64_t kTs = 123456789012ull; // fractional timestamp printed in the lines

// ---- Continuity ----

struct ContinuityExpect {
    uint32_t count;
    ContinuityResult result;
    uint32_t missing;
    // A nullptr leaves the text of this step unchecked, while an empty string demands that nothing
    // was printed.
    const char *line; // "" when nothing is printed
};

// The steps of a case share one table, so each expectation rests on the counts before it.
struct ContinuityCase {
    const char *why;
    std::vector<ContinuityExpect> steps;
};

const char kFirst3[] =
    "CORVANE_DSTAR_DIAG vita_input_first stream=0x84000001 count=3 timestamp=123456789012 "
    "samples=128\n";
const char kFirst14[] =
    "CORVANE_DSTAR_DIAG vita_input_first stream=0x84000001 count=14 timestamp=123456789012 "
    "samples=128\n";

// The expected count is the last one plus 1, modulo 16, and missing is received minus expected,
// modulo 16. After 8 the expected count is 9, so a received 7 gives 7 - 9 = -2, which is 14. A
// difference of 15 means the last count came again; that is a duplicate with missing 0, so a gap
// reports 1 to 14. A gap moves the entry to the received count, which is why 3 follows 2 in
// sequence.
TEST(StreamContinuity, Sequences) {
    // clang-format off
    const ContinuityCase cases[] = {
        {"3, 4, 4: the second 4 is a duplicate (expected 5) and does not move the entry",
         {{3, CONTINUITY_FIRST, 0, kFirst3},
          {4, CONTINUITY_IN_SEQUENCE, 0, ""},
          {4, CONTINUITY_DUPLICATE, 0,
           "CORVANE_DSTAR_DIAG vita_input_duplicate stream=0x84000001 expected=5 received=4 "
           "timestamp=123456789012\n"},
          {5, CONTINUITY_IN_SEQUENCE, 0, ""}}},
        {"14, 15, 2: the 2 is a gap, expected 0, missing 2; then 3 follows in sequence",
         {{14, CONTINUITY_FIRST, 0, kFirst14},
          {15, CONTINUITY_IN_SEQUENCE, 0, ""},
          {2, CONTINUITY_GAP, 2,
           "CORVANE_DSTAR_DIAG vita_input_gap stream=0x84000001 expected=0 received=2 missing=2 "
           "timestamp=123456789012\n"},
          {3, CONTINUITY_IN_SEQUENCE, 0, ""}}},
        {"15 then 0 is in sequence (the count wraps)",
         {{15, CONTINUITY_FIRST, 0, nullptr}, {0, CONTINUITY_IN_SEQUENCE, 0, ""}}},
        {"a step backwards is a gap modulo 16: expected 9, received 7, missing 14",
         {{7, CONTINUITY_FIRST, 0, nullptr},
          {8, CONTINUITY_IN_SEQUENCE, 0, ""},
          {7, CONTINUITY_GAP, 14, nullptr}}},
        {"repeated duplicates keep the expectation",
         {{5, CONTINUITY_FIRST, 0, nullptr},
          {5, CONTINUITY_DUPLICATE, 0, nullptr},
          {5, CONTINUITY_DUPLICATE, 0, nullptr},
          {6, CONTINUITY_IN_SEQUENCE, 0, ""}}},
        {"counts above 15 use their low 4 bits",
         {{0x13, CONTINUITY_FIRST, 0, kFirst3}, {0x24, CONTINUITY_IN_SEQUENCE, 0, ""}}},
    };
    // clang-format on
    for (const ContinuityCase &c : cases) {
        // All cases use the same stream id, so only a fresh table makes the first step of each
        // case CONTINUITY_FIRST.
        StreamContinuityTable table;
        streamContinuity_clear(&table);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const ContinuityExpect &e = c.steps[i];
            ContinuityOutcome out;
            streamContinuity_step(&table, kStream, e.count, kTs, &out);
            EXPECT_EQ(out.result, e.result) << c.why << " (step " << i << ")";
            EXPECT_EQ(out.missing, e.missing) << c.why << " (step " << i << ")";
            if (e.line) {
                EXPECT_EQ(std::string(out.line), e.line) << c.why << " (step " << i << ")";
            }
        }
    }
}

// Interleaves counts 3, 4 of stream 1 with 9, 10 of stream 2. With shared state, the 4 after the 9
// would be a gap instead of in sequence.
TEST(StreamContinuity, StreamsAreIndependent) {
    StreamContinuityTable table;
    streamContinuity_clear(&table);
    ContinuityOutcome out;
    streamContinuity_step(&table, 1, 3, 0, &out);
    streamContinuity_step(&table, 2, 9, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_FIRST);
    streamContinuity_step(&table, 1, 4, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_IN_SEQUENCE);
    streamContinuity_step(&table, 2, 10, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_IN_SEQUENCE);
}

// A new stream takes the next free entry while there is one; the id modulo 64 picks the entry only
// once the table is full.
TEST(StreamContinuity, SixtyFifthStreamReusesEntryIdMod64) {
    StreamContinuityTable table;
    streamContinuity_clear(&table);
    ContinuityOutcome out;
    // Filling goes by order of arrival, so stream 200 + n lands in entry n: stream 207 is in entry
    // 7 although 207 mod 64 is 15.
    for (uint32_t id = 200; id < 264; id++) // entries 0..63 hold ids 200..263
        streamContinuity_step(&table, id, 1, 0, &out);
    const uint32_t id65 = 64 * 50 + 7; // id mod 64 = 7: the entry of stream 207
    streamContinuity_step(&table, id65, 4, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_FIRST);
    EXPECT_EQ(table.entries[7].streamId, id65);
    streamContinuity_step(&table, id65, 5, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_IN_SEQUENCE) << "the reused entry follows the new stream";
    // The table is still full, so 207 now takes entry 207 mod 64 = 15 and displaces stream 215,
    // which held it. Its count 2 would have followed its earlier 1, so CONTINUITY_FIRST shows that
    // the old state is gone.
    streamContinuity_step(&table, 207, 2, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_FIRST) << "the displaced stream starts over";
    // Stream 208 sits in entry 8, which neither replacement touched, so its 2 still follows the 1
    // from the filling loop.
    streamContinuity_step(&table, 208, 2, 0, &out);
    EXPECT_EQ(out.result, CONTINUITY_IN_SEQUENCE) << "other streams keep their entries";
}

// ---- Timing ----

const uint32_t kAudioHeader = 0x18600107; // TSI 1, TSF 2, count 0

// Replaces bits 16 to 19 and leaves the rest of the header alone. Count 188 is cut to 188 mod 16 =
// 12, so 0x18600107 becomes 0x186C0107.
uint32_t withCount(uint32_t header, uint32_t count) {
    return (header & ~0x000F0000u) | ((count & 0xF) << 16);
}

// The result is the later timestamp minus the earlier one, clamped to the int64_t range. INT64_MAX
// ps is 9223372 s plus 36854775807 ps, which gives the boundary rows. Fractional parts may exceed
// one second: 10 s + 1.5 s to 11 s + 0.6 s is 0.1 s, or 100000000000 ps.
TEST(VitaTimingInterval, SignedPicoseconds) {
    const uint64_t ps = 1000000000000ull;
    struct Case {
        uint32_t lastInt;
        uint64_t lastFrac;
        uint32_t integer;
        uint64_t frac;
        int64_t expected;
        const char *why;
    } cases[] = {
        {10, 500, 10, 500, 0, "equal timestamps"},
        {10, 0, 10, 5333333333ull, 5333333333ll, "one packet later"},
        {10, ps - 1000, 11, 5333332333ull, 5333333333ll, "across a whole second"},
        {11, 0, 10, ps - 1, -1, "one ps back across a second"},
        {10, 3 * ps / 2, 11, ps * 6 / 10, 100000000000ll,
         "fractional parts of 10^12 or more carry into the seconds"},
        {0, UINT64_MAX, 0, UINT64_MAX - 5, -5, "the largest fractional values do not overflow"},
        {0, 0, 0, UINT64_MAX, INT64_MAX, "a fractional jump beyond the 64-bit range saturates"},
        {0, UINT64_MAX, 0, 0, INT64_MIN, "and backwards with its sign"},
        {0, 0, 0xFFFFFFFFu, 0, INT64_MAX, "2^32 s later saturates upwards"},
        {0xFFFFFFFFu, 0, 0, 0, INT64_MIN, "2^32 s earlier saturates downwards"},
        {0, 0, 9223372, 36854775807ull, INT64_MAX, "exactly the largest difference that fits"},
        {0, 0, 9223372, 36854775808ull, INT64_MAX, "one ps more saturates"},
        {9223372, 36854775808ull, 0, 0, INT64_MIN, "exactly the most negative difference"},
        {9223372, 36854775809ull, 0, 0, INT64_MIN, "one ps beyond saturates"},
        {0, 0, 9223373, 0, INT64_MAX, "seconds alone out of range"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vitaTiming_intervalPs(c.lastInt, c.lastFrac, c.integer, c.frac), c.expected)
            << c.why;
}

const uint32_t kStartSeconds = 1700000000;
// Only 1 ms is left in this second, so the first 5.333 ms step already has to carry into the
// seconds.
const uint64_t kStartFraction = 999000000000ull; // near the end of a second

// Feeds packets at the start time plus each offset (ps, packet count = index) and returns the
// lines printed (non-empty ones).
std::vector<std::string> feed(VitaTimingStats *stats, uint32_t stream,
                              const std::vector<int64_t> &offsetsPs, uint32_t header) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < offsetsPs.size(); k++) {
        // Start fraction and offset are added first and split into seconds and remainder below.
        // Offset 5333333333 gives t = 1004333333333, so packet 1 is stamped 1700000001 s and
        // 4333333333 ps.
        uint64_t t = kStartFraction + static_cast<uint64_t>(offsetsPs[k]);
        char line[VITA_LINE_SIZE];
        vitaTiming_step(stats, stream, withCount(header, static_cast<uint32_t>(k)),
                        kStartSeconds + static_cast<uint32_t>(t / 1000000000000ull),
                        t % 1000000000000ull, line, sizeof line);
        // A step with nothing to report leaves an empty string, so the result holds just the first
        // line and the reports.
        if (line[0])
            lines.push_back(line);
    }
    return lines;
}

// The first offset is 0, so n packets give n - 1 intervals; a full report therefore needs 189
// packets.
std::vector<int64_t> uniform(size_t packets, int64_t step) {
    std::vector<int64_t> offsets;
    for (size_t k = 0; k < packets; k++)
        offsets.push_back(static_cast<int64_t>(k) * step);
    return offsets;
}

// The second report covers packets 189 to 376. Its first interval runs from packet 188, so the
// restart clears the sums but must keep the last timestamp.
TEST(VitaTiming, FirstLineThenOneReportPer188Intervals) {
    VitaTimingStats stats;
    vitaTiming_clear(&stats);
    // 1 + 188 + 188 packets: the first line and two reports, the second after a restart.
    std::vector<std::string> lines =
        feed(&stats, kStream, uniform(1 + 2 * 188, 5333333333ll), kAudioHeader);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "CORVANE_DSTAR_DIAG vita_timing_first stream=0x84000001 count=0 "
                        "integer=1700000000 fractional=999000000000 expected_us=5333.333\n");
    // Packet 188 carries count 188 mod 16 = 12; packet 376 carries 376 mod 16 = 8.
    EXPECT_EQ(lines[1], "CORVANE_DSTAR_DIAG vita_timing stream=0x84000001 count=12 intervals=188 "
                        "mean_us=5333.333 min_us=5333.333 max_us=5333.333 discontinuities=0 "
                        "invalid=0\n");
    EXPECT_EQ(lines[2], "CORVANE_DSTAR_DIAG vita_timing stream=0x84000001 count=8 intervals=188 "
                        "mean_us=5333.333 min_us=5333.333 max_us=5333.333 discontinuities=0 "
                        "invalid=0\n");
    // Packet 376 is the last one fed and triggers the second report, so no interval has been added
    // since.
    EXPECT_EQ(stats.slots[0].intervals, 0u) << "statistics restart after a report";
    EXPECT_TRUE(stats.slots[0].used) << "the slot keeps its stream";
}

// Invalid intervals count towards the 188 that trigger a report but stay out of mean, minimum and
// maximum. With one invalid interval the mean remains 5333.333 because the total is divided by
// 187; dividing by 188 would give about 5304.965.
TEST(VitaTiming, ReportContents) {
    struct Case {
        const char *why;
        std::vector<int64_t> offsets; // 189 packets: 188 intervals
        const char *fields;           // the report from "mean_us=" on
    };
    const int64_t step = 5333333333ll;
    std::vector<int64_t> equalOnce = uniform(189, step);
    // All later packets move back too, so just the interval from 99 to 100 becomes 0 and the
    // others keep their length.
    for (size_t k = 100; k < 189; k++)
        equalOnce[k] -= step; // packet 100 repeats packet 99's timestamp
    std::vector<int64_t> offByMoreThan1us = uniform(189, step);
    // The shift stays on for the rest of the run, so only the interval from 49 to 50 grows, to
    // 5334333334 ps. Spread over 188 intervals, the extra 1000001 ps adds about 5319 ps to the
    // mean, printed as 5333.339.
    for (size_t k = 50; k < 189; k++)
        offByMoreThan1us[k] += 1000001;
    std::vector<int64_t> offByExactly1us = uniform(189, step);
    // One picosecond less than above: the tolerance is inclusive, so the maximum and mean look the
    // same but no discontinuity is counted.
    for (size_t k = 50; k < 189; k++)
        offByExactly1us[k] += 1000000;
    std::vector<int64_t> allEqual(189, 0);
    const Case cases[] = {
        {"a timestamp equal to the previous one is an invalid interval", equalOnce,
         "mean_us=5333.333 min_us=5333.333 max_us=5333.333 discontinuities=0 invalid=1\n"},
        {"an interval more than 1 us off is a discontinuity", offByMoreThan1us,
         "mean_us=5333.339 min_us=5333.333 max_us=5334.333 discontinuities=1 invalid=0\n"},
        {"exactly 1 us off is within tolerance", offByExactly1us,
         "mean_us=5333.339 min_us=5333.333 max_us=5334.333 discontinuities=0 invalid=0\n"},
        {"all intervals invalid: mean 0, extremes unset", allEqual,
         "mean_us=0.000 min_us=0.000 max_us=0.000 discontinuities=0 invalid=188\n"},
    };
    for (const Case &c : cases) {
        VitaTimingStats stats;
        vitaTiming_clear(&stats);
        std::vector<std::string> lines = feed(&stats, kStream, c.offsets, kAudioHeader);
        ASSERT_EQ(lines.size(), 2u) << c.why;
        const std::string &report = lines[1];
        // Compares from the mean on, since the stream, count and interval fields before it are the
        // same in all cases.
        size_t at = report.find("mean_us=");
        ASSERT_NE(at, std::string::npos) << c.why;
        EXPECT_EQ(report.substr(at), c.fields) << c.why;
    }
}

TEST(VitaTiming, GoingBackwardsAndHugeJumpsStayBounded) {
    VitaTimingStats stats;
    vitaTiming_clear(&stats);
    char line[VITA_LINE_SIZE];
    vitaTiming_step(&stats, kStream, kAudioHeader, 100, 0, line, sizeof line);
    // The interval is -1 s, and zero or negative intervals count as invalid.
    vitaTiming_step(&stats, kStream, kAudioHeader, 99, 0, line, sizeof line); // back a second
    EXPECT_EQ(stats.slots[0].invalid, 1u);
    // A forward jump is a valid interval, however large: it is clamped to INT64_MAX, enters the
    // total and counts as the one discontinuity.
    vitaTiming_step(&stats, kStream, kAudioHeader, 0xFFFFFFFFu, UINT64_MAX, line, sizeof line);
    vitaTiming_step(&stats, kStream, kAudioHeader, 0xFFFFFFFFu, UINT64_MAX, line, sizeof line);
    // Invalid, but it still becomes the last timestamp. Otherwise the next packet would be
    // measured from the later time and count as backwards too.
    vitaTiming_step(&stats, kStream, kAudioHeader, 0, 0, line, sizeof line);
    EXPECT_EQ(stats.slots[0].invalid, 3u) << "equal, then a jump back by 2^32 s";
    EXPECT_EQ(stats.slots[0].maxPs, static_cast<uint64_t>(INT64_MAX)) << "saturated jump";
    EXPECT_EQ(stats.slots[0].discontinuities, 1u);
    // This second clamped jump brings the total to 2 * INT64_MAX = 2^64 - 2, which still fits; the
    // third one, two steps on, would overflow it.
    vitaTiming_step(&stats, kStream, kAudioHeader, 0xFFFFFFFFu, 0, line, sizeof line);
    vitaTiming_step(&stats, kStream, kAudioHeader, 0, 0, line, sizeof line);
    vitaTiming_step(&stats, kStream, kAudioHeader, 0xFFFFFFFFu, 0, line, sizeof line);
    EXPECT_EQ(stats.slots[0].totalPs, UINT64_MAX) << "the total saturates instead of wrapping";
}

TEST(VitaTiming, OnlyUtcPicosecondTimestampsAndEightStreamsAreMeasured) {
    VitaTimingStats stats;
    vitaTiming_clear(&stats);
    char line[VITA_LINE_SIZE];
    // Bits 22-23 hold the TSI and bits 20-21 the TSF. The four headers carry 2/2, 1/1, 0/0 and
    // 1/3, so each misses the accepted pair 1/2 in at least one field.
    const uint32_t otherKinds[] = {0x18A00107, 0x18500107, 0x18000107, 0x18700107};
    for (uint32_t header : otherKinds) {
        // An ignored packet must still write an empty line, because the buffer starts
        // uninitialised and is reused between calls. It must not take a slot either.
        vitaTiming_step(&stats, kStream, header, 1, 0, line, sizeof line);
        EXPECT_STREQ(line, "") << std::hex << header;
    }
    EXPECT_FALSE(stats.slots[0].used);
    for (uint32_t s = 1; s <= 8; s++) {
        vitaTiming_step(&stats, s, kAudioHeader, 1, 0, line, sizeof line);
        EXPECT_NE(std::string(line).find("vita_timing_first"), std::string::npos) << s;
    }
    // Unlike the continuity table, a full timing table replaces nobody: the new stream is ignored
    // and the eight known ones keep their slots.
    vitaTiming_step(&stats, 9, kAudioHeader, 1, 0, line, sizeof line);
    EXPECT_STREQ(line, "") << "a ninth stream is not measured";
    for (const VitaTimingSlot &slot : stats.slots)
        EXPECT_NE(slot.streamId, 9u);
    // Slots are filled in order of arrival, so stream 3 is in slots[2]; its second packet gives
    // the first interval.
    vitaTiming_step(&stats, 3, kAudioHeader, 1, 5333333333ull, line, sizeof line);
    EXPECT_EQ(stats.slots[2].intervals, 1u) << "known streams go on";
}

} // namespace
