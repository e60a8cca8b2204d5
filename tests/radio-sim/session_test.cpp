// A whole session against the real radio-sim: greeting, answers, registration, the receive-input
// stream's counts, timestamps and payload, scenario lines, and what commands.tsv records.
#include "tests/radio-sim/sim_harness.h"

#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own
constexpr uint64_t PS_PER_SECOND = 1000000000000ULL;
// A packet holds 128 sample pairs, and at 24000 pairs a second they last 5333333333.3 ps. The
// fraction is dropped, so the step between two timestamps is a whole number that can be compared
// exactly.
constexpr uint64_t PS_PER_PACKET = 5333333333ULL;

TEST(RadioSimSession, GreetsAnswersRegistersAndRecords) {
    std::string dir = freshDir("session");
    std::string scenario =
        writeFile("session.scenario", "# pushed after ready\n"
                                      "100 command slice list\n"
                                      "\n"
                                      "50 status slice 0 mode=DSTR tx=1  in_use=1\n");
    SimProcess sim;
    ASSERT_TRUE(
        sim.start({"--addr", SIM_ADDR, "--record", dir, "--handle", "1a2b3c4d", "--version-line",
                   "V1.2.3.4", "--stream-ids", "0x10,0x20,0x30,0x40", "--scenario", scenario}))
        << sim.error();
    SimClient client;
    ASSERT_TRUE(client.connect(SIM_ADDR, CLIENT_ADDR)) << client.error();

    std::string line;
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    EXPECT_EQ(line, "V1.2.3.4");
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    // The handle was given in lower case and is sent in upper case.
    EXPECT_EQ(line, "H1A2B3C4D");

    // Commands sent one at a time, each answer read before the next command, so an extra line from
    // the sim would turn up as the wrong answer to the next one. The create answer lists the four
    // ids in the order of --stream-ids, as eight hexadecimal digits each.
    struct Exchange {
        const char *command;
        const char *answer;
        const char *why;
    };
    // clang-format off
    const Exchange exchanges[] = {
        {"C1|waveform remove CorvaneDStar", "R1|0", "an ordinary command"},
        {"C2|waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM version=1.2.0",
         "R2|0|rx_stream_in_id=0x00000010 tx_stream_in_id=0x00000020 "
         "rx_stream_out_id=0x00000030 tx_stream_out_id=0x00000040", "create gives the four ids"},
        {"C3|waveform set CorvaneDStar tx=1", "R3|0", "a setting"},
        {"C4|slice s 0 fm_deviation=1200 squelch=0", "R4|0", "slice settings: no status echo"},
    };
    // clang-format on
    for (const Exchange &exchange : exchanges) {
        ASSERT_TRUE(client.sendLine(exchange.command));
        ASSERT_TRUE(client.readLine(&line)) << exchange.why << ": " << client.error();
        EXPECT_EQ(line, exchange.answer) << exchange.why;
    }
    // The last exchange has no command after it to expose an extra line, so the test listens for
    // 200 ms instead.
    EXPECT_TRUE(client.staysQuiet(200)) << "nothing follows the slice settings' answer";

    std::string port = std::to_string(client.udpPort());
    // This is the step that completes registration: once the sim knows the client's UDP port it
    // reports ready and has somewhere to send the stream.
    ASSERT_TRUE(client.sendLine("C5|waveform set CorvaneDStar udpport=" + port));
    ASSERT_TRUE(client.readLine(&line));
    EXPECT_EQ(line, "R5|0");
    ASSERT_TRUE(sim.waitForLine("radio-sim: ready", &line));
    EXPECT_EQ(line, "radio-sim: ready udpport=" + port);

    // 40 packets: counts wrap 15 -> 0 twice, timestamps step by one packet each.
    SimPacket previous;
    for (int i = 0; i < 40; ++i) {
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << "packet " << i << ": " << client.error();
        // 7 header words are 28 bytes, and 128 pairs of two 4-byte samples are 1024, so 1052 in
        // all, or 263 words.
        ASSERT_EQ(packet.bytes.size(), 1052u) << "packet " << i;
        EXPECT_EQ(packet.source, SIM_ADDR);
        uint32_t header = packetWord(packet, 0);
        // The mask clears bits 16 to 19, the packet count, which changes with each packet and is
        // checked on its own below. The low 16 bits are the size in words, 0x0107 = 263.
        EXPECT_EQ(header & 0xFFF0FFFFu, 0x18600107u) << "type, C, TSI, TSF and size 263";
        EXPECT_EQ((header >> 16) & 0xF, static_cast<unsigned>(i % 16)) << "packet " << i;
        EXPECT_EQ(packetWord(packet, 1), 0x10u) << "receive-input id";
        EXPECT_EQ(packetWord(packet, 2), 0x00001C2Du);
        EXPECT_EQ(packetWord(packet, 3), 0x534C03E3u);
        // The fraction of a second spans two words, high word first. The first is widened before
        // the shift, since shifting a 32-bit value by 32 is undefined.
        uint64_t fraction = uint64_t{packetWord(packet, 5)} << 32 | packetWord(packet, 6);
        EXPECT_LT(fraction, PS_PER_SECOND);
        if (i > 0) {
            uint64_t before = uint64_t{packetWord(previous, 5)} << 32 | packetWord(previous, 6);
            int64_t seconds = int64_t{packetWord(packet, 4)} - int64_t{packetWord(previous, 4)};
            // The whole seconds have to be included because the fraction starts again at each
            // second. From 998000000000 to 3333333333 in the next second is 1000000000000 +
            // 3333333333 - 998000000000 = 5333333333. Signed types let the fraction difference go
            // negative on the way.
            int64_t step = seconds * static_cast<int64_t>(PS_PER_SECOND) +
                           static_cast<int64_t>(fraction) - static_cast<int64_t>(before);
            EXPECT_EQ(step, static_cast<int64_t>(PS_PER_PACKET)) << "packet " << i;
        }
        for (size_t pair = 0; pair < 128; ++pair) {
            ASSERT_EQ(packetLeft(packet, pair), 0.0f) << "silence, packet " << i;
            ASSERT_EQ(packetRight(packet, pair), 0.0f) << "silence, packet " << i;
        }
        // Kept for the next round's step; the first packet has nothing before it, which is why the
        // check above starts at i = 1.
        previous = packet;
    }

    // The scenario lines travel on the command connection, apart from the packets, so they can be
    // read now even if they arrived during the loop above.
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    EXPECT_EQ(line, "S1A2B3C4D|slice 0 mode=DSTR tx=1  in_use=1") << "earlier time first";
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    EXPECT_EQ(line, "C1|slice list") << "the sim's own numbering starts at 1";
    // Answers the sim's command number 1 with code 0. It is itself a numbered command, so it must
    // appear both as the sixth row of commands.tsv and as a response event.
    ASSERT_TRUE(client.sendLine("C6|waveform response 1|0"));
    client.close();
    // The records are read after the exit, when the sim can write nothing more to them.
    EXPECT_EQ(sim.wait(), 0) << "exits after the disconnect";
    EXPECT_EQ(readWholeFile(dir + "/violations.txt"), "") << sim.errors();

    std::vector<std::string> recorded = splitLines(readWholeFile(dir + "/commands.tsv"));
    // Strings and not char pointers, because the fifth row is put together with a port known only
    // at run time.
    const std::pair<std::string, std::string> expected[] = {
        {"1", "waveform remove CorvaneDStar"},
        {"2", "waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM version=1.2.0"},
        {"3", "waveform set CorvaneDStar tx=1"},
        {"4", "slice s 0 fm_deviation=1200 squelch=0"},
        {"5", "waveform set CorvaneDStar udpport=" + port},
        {"6", "waveform response 1|0"},
    };
    ASSERT_EQ(recorded.size(), std::size(expected));
    for (size_t i = 0; i < recorded.size(); ++i) {
        // A row is number, time, text. If the first tab is missing, first + 1 wraps to 0 and the
        // second search finds nothing either, so the one assertion below covers both tabs.
        size_t first = recorded[i].find('\t');
        size_t second = recorded[i].find('\t', first + 1);
        ASSERT_NE(second, std::string::npos) << recorded[i];
        EXPECT_EQ(recorded[i].substr(0, first), expected[i].first);
        EXPECT_EQ(recorded[i].substr(second + 1), expected[i].second) << recorded[i];
        // The time lies between the two tabs. For "12.345" the size is 6 and the point is at 2,
        // which leaves 4: the point and three digits.
        std::string ms = recorded[i].substr(first + 1, second - first - 1);
        EXPECT_EQ(ms.size() - ms.find('.'), 4u) << "three decimals: " << ms;
    }
    std::string events = readWholeFile(dir + "/events.tsv");
    // Each event is looked for by itself, so this shows that all were recorded but not in which
    // order. The leading tab ties the match to the start of a field.
    for (const char *event :
         {"\tconnect\t", "\tready\tudpport=", "\tstatus\tslice 0", "\tcommand\tk=1 slice list",
          "\tresponse\tk=1 code=0", "\tdisconnect\t"}) {
        EXPECT_NE(events.find(event), std::string::npos) << event << " in\n" << events;
    }
}

} // namespace
