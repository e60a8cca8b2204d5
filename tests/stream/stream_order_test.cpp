// Stream order: swapped packets put back in place, real losses counted (also multiples of 16,
// through the timestamps), repeats and late packets told apart, and the hold's time limit.
#include "waveform/stream/stream_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Feeds packets with chosen counts, timestamps and arrival times into the stream order code and
// compares what comes out with a written list. A table test turns each input list into calls of
// streamOrder_step or streamOrder_expire on one fresh table, then flattens the outcomes into short
// strings. Two further tests call the functions directly to check the exact diagnostic text, the
// hold's deadline and what happens when the table is full. Items are handed in by pointer and may
// come out on a later call, so their storage has to outlive the hold.
const uint32_t kStream = 0x84000001;
const uint32_t kOther = 0x84000002;
const uint32_t kStartSeconds = 1700000000;
// One packet period in picoseconds, about 5.333 ms; the fraction is cut, so places are very
// slightly short of exact thirds.
const uint64_t kPeriodPs = 5333333333ull;

// One input: a packet (count, its place in time in packet periods, or -1 for no timestamp) at a
// monotonic time in ms, or the hold's expiry checked at that time.
struct In {
    enum Kind { PACKET, EXPIRE } kind;
    int tag; // the item handed in; 0 for EXPIRE
    uint32_t count;
    // Signed so that -1 can mark an absent timestamp. The place is independent of count: count 1
    // at place 17 is a packet sixteen periods after count 1 at place 1.
    int64_t place;
    uint64_t ms;
    uint32_t stream;
};

// The defaults put a packet at time 0 on kStream, so a case spells out arrival time or stream
// where it matters. With equal arrival times a hold can end through a later packet but not through
// its time limit.
In pkt(int tag, uint32_t count, int64_t place, uint64_t ms = 0, uint32_t stream = kStream) {
    return In{In::PACKET, tag, count, place, ms, stream};
}
In expire(uint64_t ms) {
    return In{In::EXPIRE, 0, 0, 0, ms, kStream};
}

// What came out, in order: "tag:kind[:missing]" and one "line:<name>" per diagnostic line.
std::vector<std::string> run(const std::vector<In> &inputs) {
    // Indexed directly by rel.kind, so the names must stay in the order of the release kind enum's
    // values.
    static const char *const kKinds[] = {"first", "seq", "gap", "dup", "reordered", "late"};
    StreamOrderTable table;
    streamOrder_clear(&table);
    std::vector<std::string> out;
    // Sized once and not grown afterwards: the table may keep &tags[i] across several inputs while
    // a packet is held, and a reallocation would leave that pointer dangling.
    std::vector<int> tags(inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        const In &in = inputs[i];
        StreamOrderOutcome outcome;
        if (in.kind == In::EXPIRE) {
            streamOrder_expire(&table, in.ms * 1000000ull, &outcome);
        } else {
            tags[i] = in.tag;
            // Seconds and fraction both 0 stand for a packet without a timestamp; the branch below
            // fills them in when the place is not negative.
            StreamOrderPacket p{&tags[i], in.count, 0, 0};
            if (in.place >= 0) {
                // Place 188 gives 1002666666604 ps plus the fixed 250000000 ps offset, that is
                // 1002916666604 ps. The split below turns this into one extra second and a
                // fraction of 2916666604 ps, so long stalls also exercise the carry between the
                // two fields.
                const uint64_t ps = static_cast<uint64_t>(in.place) * kPeriodPs + 250000000ull;
                p.seconds = kStartSeconds + static_cast<uint32_t>(ps / 1000000000000ull);
                p.fractional = ps % 1000000000000ull;
            }
            streamOrder_step(&table, in.stream, &p, in.ms * 1000000ull, &outcome);
        }
        // Lines of one call are listed before its releases, which is why "line:gap" stands ahead
        // of "4:gap:1" in the expected lists. The lists say nothing about how the two interleave
        // inside a call.
        for (size_t l = 0; l < outcome.lineCount; l++) {
            std::string line = outcome.lines[l];
            // Skips the 11 characters of "vita_input_" and copies up to the next space, so
            // "vita_input_gap stream=..." becomes "line:gap". The remaining fields are compared in
            // LinesAndDeadline.
            const size_t at = line.find("vita_input_");
            out.push_back("line:" + line.substr(at + 11, line.find(' ', at) - at - 11));
        }
        for (size_t r = 0; r < outcome.releaseCount; r++) {
            const StreamOrderRelease &rel = outcome.releases[r];
            std::string text =
                std::to_string(*static_cast<int *>(rel.item)) + ":" + kKinds[rel.kind];
            // The missing count is written for gaps alone; other kinds stay as plain "tag:kind",
            // and expected strings must follow that form.
            if (rel.kind == STREAM_ORDER_GAP)
                text += ":" + std::to_string(rel.missing);
            out.push_back(text);
        }
    }
    return out;
}

struct Case {
    std::vector<In> inputs;
    std::vector<std::string> expected;
    const char *why;
};

// Tags name packets by their place in the original order, so a swap reads 4 before 3 in the inputs
// and 3 before 4 in the output. Where the time is trusted it must agree with the count modulo 16:
// from count 1 at place 1 to count 13 at place 189 is 188 periods, 188 mod 16 is 12 and 13 - 1 is
// 12, so 187 are missing. A jump from place 1 to 50000 is 49999 periods, which is 15 modulo 16 and
// not 1, so the count wins.
TEST(StreamOrder, Sequences) {
    // clang-format off
    const Case cases[] = {
        {{pkt(1, 5, 0), pkt(2, 6, 1), pkt(3, 7, 2)},
         {"line:first", "1:first", "2:seq", "3:seq"}, "in order"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(3, 2, 2), pkt(5, 4, 4)},
         {"line:first", "1:first", "2:seq", "line:reordered", "3:reordered", "4:seq", "5:seq"},
         "two swapped packets: the later one is held, the early one put in its place, nothing lost"},
        {{pkt(1, 0, -1), pkt(2, 1, -1), pkt(4, 3, -1), pkt(3, 2, -1), pkt(5, 4, -1)},
         {"line:first", "1:first", "2:seq", "line:reordered", "3:reordered", "4:seq", "5:seq"},
         "the same swap without timestamps"},
        {{pkt(1, 14, 0), pkt(2, 15, 1), pkt(4, 1, 3), pkt(3, 0, 2)},
         {"line:first", "1:first", "2:seq", "line:reordered", "3:reordered", "4:seq"},
         "a swap across the count's wrap"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(5, 4, 4)},
         {"line:first", "1:first", "2:seq", "line:gap", "4:gap:1", "5:seq"},
         "one really lost: the held packet goes out as a gap of 1 when the next one is not it"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3, 100), expire(115), expire(116)},
         {"line:first", "1:first", "2:seq", "line:gap", "4:gap:1"},
         "the stream stops after a loss: the hold runs out after 16 ms, not before"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 4, 4)},
         {"line:first", "1:first", "2:seq", "line:gap", "4:gap:2"}, "a gap of 2 is not held"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 2, 18)},
         {"line:first", "1:first", "2:seq", "line:gap", "3:gap:16"},
         "16 lost: the count reads in sequence, the timestamps tell"},
        {{pkt(1, 0, -1), pkt(2, 1, -1), pkt(3, 2, -1)},
         {"line:first", "1:first", "2:seq", "3:seq"},
         "the same without timestamps: the count alone cannot tell"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 1, 17)},
         {"line:first", "1:first", "2:seq", "line:gap", "3:gap:15"},
         "15 lost: the same count as the last, but 16 periods later: not a repeat"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 1, 33)},
         {"line:first", "1:first", "2:seq", "line:gap", "3:gap:31"}, "31 lost"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 13, 189)},
         {"line:first", "1:first", "2:seq", "line:gap", "3:gap:187"}, "a stall of 187 packets, counted whole"},
        {{pkt(1, 0, 0), pkt(2, 12, 188)},
         {"line:first", "1:first", "line:gap", "2:gap:11"},
         "timestamps not yet seen to advance one period per packet: the count alone decides"},
        {{pkt(1, 0, 1000), pkt(2, 1, 1001), pkt(3, 2, 500), pkt(4, 3, 501), pkt(5, 4, 518)},
         {"line:first", "1:first", "2:seq", "3:seq", "4:seq", "line:gap", "5:gap:16"},
         "the clock steps back: the counts decide until the time follows them again"},
        {{pkt(1, 0, 1000), pkt(2, 1, 1001), pkt(4, 3, 500), pkt(5, 4, 501)},
         {"line:first", "1:first", "2:seq", "line:gap", "4:gap:1", "5:seq"},
         "the clock steps back across a loss: not late, a gap by the count"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 2, 50000), pkt(4, 3, 50001)},
         {"line:first", "1:first", "2:seq", "3:seq", "4:seq"},
         "the clock steps forward: the count says in sequence, the time disagrees modulo 16"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 2, 2), pkt(4, 9, 9), pkt(5, 3, 3)},
         {"line:first", "1:first", "2:seq", "3:seq", "line:gap", "4:gap:6", "line:late", "5:late"},
         "a late packet six places back, with the count that belongs there"},
        {{pkt(1, 0, 5), pkt(2, 1, 5), pkt(3, 2, 5), pkt(4, 3, 5)},
         {"line:first", "1:first", "2:seq", "3:seq", "4:seq"},
         "a timestamp that stands still is not trusted: the counts decide"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(3, 1, 1), pkt(4, 2, 2)},
         {"line:first", "1:first", "2:seq", "line:duplicate", "3:dup", "4:seq"},
         "a repeat: same count, same time"},
        {{pkt(1, 0, -1), pkt(2, 1, -1), pkt(3, 1, -1), pkt(4, 2, -1)},
         {"line:first", "1:first", "2:seq", "line:duplicate", "3:dup", "4:seq"}, "a repeat without timestamps"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(5, 4, 4), pkt(3, 2, 2)},
         {"line:first", "1:first", "2:seq", "line:gap", "4:gap:1", "5:seq", "line:late", "3:late"},
         "later than one place: too late, not a gap of 14"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(6, 3, 3), pkt(3, 2, 2)},
         {"line:first", "1:first", "2:seq", "line:duplicate", "6:dup", "line:reordered", "3:reordered", "4:seq"},
         "the held packet repeated: the repeat goes out, the hold goes on"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(6, 1, 1), pkt(3, 2, 2)},
         {"line:first", "1:first", "2:seq", "line:duplicate", "6:dup", "line:reordered", "3:reordered", "4:seq"},
         "the last packet repeated during a hold: the hold goes on"},
        {{pkt(1, 0, 0), pkt(2, 1, 1), pkt(4, 3, 3), pkt(7, 0, 0, 0, kOther), pkt(3, 2, 2)},
         {"line:first", "1:first", "2:seq", "line:first", "7:first", "line:reordered", "3:reordered", "4:seq"},
         "another stream's packet does not end the hold"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(run(c.inputs), c.expected) << c.why;
}

TEST(StreamOrder, LinesAndDeadline) {
    StreamOrderTable table;
    streamOrder_clear(&table);
    // A deadline of 0 means that nothing is held.
    EXPECT_EQ(streamOrder_nextDeadlineNs(&table), 0u);
    int items[4] = {0, 1, 2, 3};
    StreamOrderOutcome out;
    const uint32_t counts[] = {14, 15, 1};
    for (int i = 0; i < 3; i++) {
        StreamOrderPacket p{&items[i], counts[i], 0, 0};
        // The same outcome is passed each time, and the checks below describe the last call:
        // counts 14 and 15 go out at once, while 1 skips 0 and has to wait.
        streamOrder_step(&table, kStream, &p, 5000000ull, &out);
    }
    EXPECT_EQ(out.releaseCount, 0u) << "the 1 after 15 is held";
    // The deadline runs from the held packet's arrival at 5 ms, on the monotonic clock handed to
    // the step, not from its timestamp.
    EXPECT_EQ(streamOrder_nextDeadlineNs(&table), 5000000ull + STREAM_ORDER_HOLD_NS);
    // Count 0 fills the hole between 15 and 1 one millisecond later, inside the hold time. The
    // line therefore names the missing packet as count and the held one as after.
    StreamOrderPacket late{&items[3], 0, 0, 0};
    streamOrder_step(&table, kStream, &late, 6000000ull, &out);
    // ASSERT, because lines[0] holds a line of this call only if the count says so.
    ASSERT_EQ(out.lineCount, 1u);
    EXPECT_STREQ(out.lines[0], "CORVANE_DSTAR_DIAG vita_input_reordered stream=0x84000001 count=0 "
                               "after=1 timestamp=0\n");
    // Releasing the held packet must also clear the deadline, or a caller would wake for a hold
    // that no longer exists.
    EXPECT_EQ(streamOrder_nextDeadlineNs(&table), 0u);

    streamOrder_clear(&table);
    // Count 9 is held while 8 is awaited; 10 then proves 8 lost. The gap line is written on the
    // third call but describes the held packet, hence received=9 and not 10.
    StreamOrderPacket a{&items[0], 7, 0, 0}, b{&items[1], 9, 0, 0}, c{&items[2], 10, 0, 0};
    streamOrder_step(&table, kStream, &a, 0, &out);
    streamOrder_step(&table, kStream, &b, 0, &out);
    streamOrder_step(&table, kStream, &c, 0, &out);
    ASSERT_EQ(out.lineCount, 1u);
    EXPECT_STREQ(out.lines[0], "CORVANE_DSTAR_DIAG vita_input_gap stream=0x84000001 expected=8 "
                               "received=9 missing=1 timestamp=0\n");
}

TEST(StreamOrder, ReusedEntryGivesItsHeldPacketBack) {
    StreamOrderTable table;
    streamOrder_clear(&table);
    // Indexes 0 to 3 are used: three packets of stream 0 and the newcomer's. Addresses, not
    // values, identify the items in the checks at the end.
    int items[STREAM_ORDER_ENTRIES + 3];
    StreamOrderOutcome out;
    // Stream 0 holds a packet; 63 more streams fill the table; a 65th takes entry (id mod 64) = 0.
    for (int i = 0; i < 3; i++) {
        items[i] = i;
        // Stream 0 gets counts 0, 1 and 3, so its third packet waits for count 2 and is still in
        // the table when the entry is taken over.
        StreamOrderPacket p{&items[i], static_cast<uint32_t>(i == 2 ? 3 : i), 0, 0};
        streamOrder_step(&table, 0, &p, 0, &out);
    }
    ASSERT_EQ(out.releaseCount, 0u);
    for (uint32_t id = 1; id < STREAM_ORDER_ENTRIES; id++) {
        // These streams can share items[0] because a first packet is released immediately and
        // leaves no pointer behind.
        StreamOrderPacket p{&items[0], 0, 0, 0};
        streamOrder_step(&table, id, &p, 0, &out);
    }
    items[3] = 99;
    StreamOrderPacket p{&items[3], 0, 0, 0};
    streamOrder_step(&table, STREAM_ORDER_ENTRIES, &p, 0, &out);
    // One call returns two items: the displaced stream's held packet first, as a gap since count 2
    // did not come, then the new stream's own first packet. Without the first release its owner
    // could not get that item back.
    ASSERT_EQ(out.releaseCount, 2u);
    EXPECT_EQ(out.releases[0].item, &items[2]) << "the held packet comes back";
    EXPECT_EQ(out.releases[0].kind, STREAM_ORDER_GAP);
    EXPECT_EQ(out.releases[1].item, &items[3]);
    EXPECT_EQ(out.releases[1].kind, STREAM_ORDER_FIRST);
}

} // namespace
