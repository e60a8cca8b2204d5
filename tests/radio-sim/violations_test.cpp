// radio-sim reports what a faulty service sends: malformed and misnumbered command lines, and
// audio packets that break the format, the stream ids or the per-stream counts.
#include "tests/radio-sim/sim_harness.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own
constexpr uint32_t RX_IN = 0x40000001;
constexpr uint32_t TX_IN = 0x40000000;

// The value goes in most significant byte first. The index counts 32-bit words, so setWord(&b, 3,
// 0x534C03E4) puts 53 4C 03 E4 into bytes 12 to 15. The vector must already reach that far,
// because operator[] neither grows it nor checks the index.
void setWord(std::vector<uint8_t> *bytes, size_t index, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[index * 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// One simulator run takes all the bad input: first the command lines, then the packets, then one
// more command whose answer shows that the rest was handled. The recorded files are read once the
// process has ended. Both tables are ordered scripts, since what counts as wrong depends on the
// entries before it.
TEST(RadioSimViolations, BadCommandLinesAndPacketsAreReported) {
    std::string dir = freshDir("violations");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--addr", SIM_ADDR, "--record", dir})) << sim.error();
    SimClient client;
    ASSERT_TRUE(client.connect(SIM_ADDR, CLIENT_ADDR)) << client.error();

    // The lines share one connection and one running number. A malformed line leaves that number
    // alone, so 5 is reported as coming after 1. A well-formed line moves it even when it is
    // reported: after 5 the 4 is a fault, and then 5 after 4 is in order again.
    struct LineCase {
        const char *line;
        const char *violation; // expected in violations.txt; nullptr: none
        const char *why;
    };
    // clang-format off
    const LineCase lines[] = {
        {"C1|ping",             nullptr,                         "the first number is 1"},
        {"C1|ping",             "not increasing: 1 after 1",     "the same number again"},
        {"X|junk",              "does not start with C",         "not a command"},
        {"C2|",                 "empty command text",            "no text after the bar"},
        {"C2 ping",             "no bar after the number",       "no bar"},
        {"C5|ping",             "skipped: 5 after 1",            "numbers left out"},
        {"C4|ping",             "not increasing: 4 after 5",     "a number going back"},
        {"C5|ping",             nullptr,                         "in order again: 5 after 4"},
    };
    // clang-format on
    for (const LineCase &c : lines) {
        ASSERT_TRUE(client.sendLine(c.line)) << c.why;
    }

    // Samples of i / 256 run from 0 to 127 / 256 and are exact in a float, so the recordings can
    // be compared with EXPECT_EQ further down instead of with a tolerance.
    float silence[128] = {};
    float ramp[128];
    for (int i = 0; i < 128; ++i) {
        ramp[i] = static_cast<float>(i) / 256.0f;
    }
    struct PacketCase {
        std::vector<uint8_t> bytes;
        const char *verdict;   // the last column of packets.tsv
        const char *violation; // expected in violations.txt; nullptr: none
        const char *why;
    };
    // Each stream has its own expected count, so the order of these entries matters. A packet that
    // is wrong only in its count still moves the expectation: after count 3 the next good count is
    // 4. A packet refused for another reason does not.
    std::vector<PacketCase> packets;
    packets.push_back({servicePacket(RX_IN, 0, ramp), "ok", nullptr, "first packet, count 0"});
    packets.push_back({servicePacket(RX_IN, 1, ramp), "ok", nullptr, "next count"});
    packets.push_back(
        {servicePacket(RX_IN, 3, silence), "bad:count", "count 3, expected 2", "a count left out"});
    PacketCase truncated{servicePacket(RX_IN, 4, silence), "bad:length", "1048 bytes, not 1052",
                         "one word short"};
    // A full packet is 7 header words and 128 pairs of 4-byte samples: 28 + 1024 = 1052 bytes.
    // Cutting it to 1048 removes the last word and leaves the header as it was.
    truncated.bytes.resize(1048);
    packets.push_back(truncated);
    packets.push_back({servicePacket(0x40000011, 5, silence), "bad:stream-id",
                       "unknown stream id 0x40000011", "the output id instead of the input id"});
    PacketCase nan{servicePacket(RX_IN, 4, silence), "bad:nonfinite", "sample pair 7 is not finite",
                   "one NaN"};
    // Samples start at word 7 and take two words a pair, so pair 7 begins at 7 + 2 * 7 = 21. Only
    // the left word becomes NaN. The two sides then differ as well, but the expected verdict is
    // the non-finite one.
    setWord(&nan.bytes, 7 + 14, 0x7FC00000);
    packets.push_back(nan);
    PacketCase sides{servicePacket(RX_IN, 4, silence), "bad:left-right",
                     "sample pair 2 has left 0x00000000 and right 0x3F800000", "right differs"};
    // Word 7 + 2 * 2 + 1 = 12 is the right sample of pair 2. It becomes 1.0f while the left stays
    // 0.
    setWord(&sides.bytes, 7 + 5, 0x3F800000);
    packets.push_back(sides);
    PacketCase klass{servicePacket(RX_IN, 4, silence), "bad:class",
                     "class codes 0x534C03E4, not 0x534C03E3", "wrong packet class"};
    setWord(&klass.bytes, 3, 0x534C03E4);
    packets.push_back(klass);
    PacketCase trailer{servicePacket(RX_IN, 4, silence), "bad:header",
                       "header word 0x1C640107 does not start with 0x186", "trailer bit set"};
    // A good packet's first word is 0x18600107, as the check of the first recorded packet shows.
    // Here the leading digits turn from 0x186 into 0x1C6.
    setWord(&trailer.bytes, 0, 0x1C640107);
    packets.push_back(trailer);
    // Count 4 has already been used by five refused packets, and it must still be the one expected
    // here.
    packets.push_back({servicePacket(RX_IN, 4, silence), "ok", nullptr,
                       "bad packets do not advance the expected count"});
    // This is the first packet on the other stream, so the counts seen on the receive stream must
    // not influence it.
    packets.push_back({servicePacket(TX_IN, 5, ramp), "bad:count", "first count 5, expected 0",
                       "a stream starts at 0"});
    packets.push_back({std::vector<uint8_t>(20, 0), "bad:short", "datagram of 20 bytes",
                       "shorter than a header"});
    for (const PacketCase &c : packets) {
        ASSERT_TRUE(client.sendPacket(c.bytes)) << c.why;
    }
    // A round trip on the command connection: every datagram above has been read by then.
    ASSERT_TRUE(client.sendLine("C6|ping"));
    std::string line;
    // The six are C1 twice, C5, C4, C5 and C6: a line with a wrong number is still answered. The
    // three malformed lines get no answer, so waiting for more than eight lines would not end
    // well.
    for (int i = 0; i < 8; ++i) { // V, H and the answers to the six well-formed commands
        ASSERT_TRUE(client.readLine(&line)) << client.error();
    }
    EXPECT_EQ(line, "R6|0");
    client.close();
    // Violations do not change the exit status. Waiting for the exit also comes before any file is
    // read, so the recordings are complete.
    EXPECT_EQ(sim.wait(), 0);

    std::string violations = readWholeFile(dir + "/violations.txt");
    std::vector<std::string> violationLines = splitLines(violations);
    size_t expectedCount = 0;
    // Each search starts where the previous text was found, which checks that the line violations
    // appear in the order sent. A text that is missing leaves the position alone, so one failure
    // does not spoil the later searches.
    size_t at = 0;
    for (const LineCase &c : lines) {
        if (c.violation == nullptr) {
            continue;
        }
        ++expectedCount;
        size_t found = violations.find(c.violation, at);
        EXPECT_NE(found, std::string::npos) << c.why << " in\n" << violations;
        at = found == std::string::npos ? at : found;
    }
    std::vector<std::string> commands = splitLines(readWholeFile(dir + "/commands.tsv"));
    // The extra record is the closing C6|ping.
    ASSERT_EQ(commands.size(), std::size(lines) + 1);
    for (size_t i = 0; i < std::size(lines); ++i) {
        const std::string &text = lines[i].line;
        // A numbering fault still leaves a line that can be parsed, so it is recorded like a good
        // one: C4|ping gives number 4 and text ping. The other faults are recorded with number 0
        // and the whole line, so C2| stays C2| in the text column.
        bool wellFormed = lines[i].violation == nullptr ||
                          std::string(lines[i].violation).find("increasing") != std::string::npos ||
                          std::string(lines[i].violation).find("skipped") != std::string::npos;
        std::string number = wellFormed ? text.substr(1, text.find('|') - 1) : "0";
        std::string recordedText = wellFormed ? text.substr(text.find('|') + 1) : text;
        EXPECT_EQ(commands[i].substr(0, commands[i].find('\t')), number) << lines[i].why;
        EXPECT_EQ(commands[i].substr(commands[i].rfind('\t') + 1), recordedText) << lines[i].why;
    }
    std::vector<std::string> recorded = splitLines(readWholeFile(dir + "/packets.tsv"));
    ASSERT_EQ(recorded.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketCase &c = packets[i];
        EXPECT_EQ(recorded[i].substr(recorded[i].rfind('\t') + 1), c.verdict) << c.why;
        if (c.violation != nullptr) {
            ++expectedCount;
            // Packet violations are looked for anywhere in the file. Their order is not checked,
            // only the verdict column follows the order of sending.
            EXPECT_NE(violations.find(c.violation), std::string::npos) << c.why << " in\n"
                                                                       << violations;
        }
    }
    // Six lines and nine packets are at fault, which makes 15 entries. The exact total catches a
    // fault reported twice and a report about good input, which the searches above would not
    // notice.
    EXPECT_EQ(violationLines.size(), expectedCount) << violations;
    EXPECT_NE(sim.errors().find("radio-sim: violation: packet: stream 0x40000001 count 3: "
                                "count 3, expected 2"),
              std::string::npos)
        << "violations go to standard error too";

    // The first packet's fields, in the documented column order.
    EXPECT_EQ(recorded[0].substr(recorded[0].find('\t') + 1),
              "0x40000001\t0\t1052\t0x18600107\t1700000000\t250000\tok");
    // The acceptable receive-input packets' left samples, in order (count errors included).
    std::vector<float> rx = readF32(dir + "/rx_out.f32");
    // The packets with counts 0, 1, 3 and 4 contribute 128 samples each. The refused ones add
    // nothing, not even silence in their place.
    ASSERT_EQ(rx.size(), 4u * 128);
    for (size_t i = 0; i < 128; ++i) {
        EXPECT_EQ(rx[i], ramp[i]);
        EXPECT_EQ(rx[128 + i], ramp[i]);
        EXPECT_EQ(rx[256 + i], 0.0f);
    }
    // The only packet on this stream had a wrong first count, and its samples are kept all the
    // same.
    EXPECT_EQ(readF32(dir + "/tx_out.f32").size(), 128u);
    EXPECT_EQ(readRecordedWav(dir + "/rx_out.wav"), rx) << "rx_out.wav holds the same samples";
    EXPECT_EQ(readRecordedWav(dir + "/tx_out.wav"), readF32(dir + "/tx_out.f32"));
}

} // namespace
