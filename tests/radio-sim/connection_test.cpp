// radio-sim's command connection at the byte level: raw greetings and floods, byte-by-byte
// writes, raw scenario bytes, equal times in file order, and the ways a connection ends (the
// sim's close, reset, stop-reading, quit, and --stay for a second connection).
#include "tests/radio-sim/sim_harness.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own

// Reads whatever arrives until the sim ends the connection (or timeoutMs passes).
std::string readAll(SimClient &client, int timeoutMs = WAIT_MS) {
    // readLine hands lines back without their "\n", so it is put back here and the result can be
    // compared with the sent bytes. The timeout applies to each line, not to the whole read, so a
    // sim that keeps sending lines keeps this loop going.
    std::string bytes;
    std::string line;
    while (client.readLine(&line, timeoutMs)) {
        bytes += line + "\n";
    }
    return bytes;
}

TEST(RadioSimConnection, GreetingBytesFloodsAndByteByByteWrites) {
    SimProcess sim;
    // The doubled backslashes reach the sim as backslash text such as \x04, and the sim decodes
    // them, so bytes that are awkward on a command line can still be sent. A gap of 0 leaves the
    // byte-by-byte writes without a pause between them.
    ASSERT_TRUE(sim.start({"--addr", SIM_ADDR, "--greeting-raw", "\\x04M text\\r\\n",
                           "--greeting-raw", "\\xFF\\xFB\\x01Mx\\n", "--flood-no-eol", "9000",
                           "--byte-by-byte", "--byte-gap-us", "0"}))
        << sim.error();
    SimClient client;
    ASSERT_TRUE(client.connect(SIM_ADDR, CLIENT_ADDR)) << client.error();
    std::string line;
    // The raw greetings come after the version and handle lines, in the order of their options. A
    // line ends at "\n" alone, so the "\r" of the first raw greeting stays in the text.
    const char *expected[] = {"V3.8.21.1", "H2A3B4C5D", "\x04M text\r", "\xFF\xFB\x01Mx"};
    for (const char *want : expected) {
        ASSERT_TRUE(client.readLine(&line)) << client.error();
        EXPECT_EQ(line, want);
    }
    ASSERT_TRUE(client.sendLine("C1|ping"));
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    // The 9000 bytes run straight into the answer, so one readLine has to return 9004 characters:
    // the flood, then R1|0.
    EXPECT_EQ(line, std::string(9000, 'x') + "R1|0") << "the flood has no line end of its own";
    client.close();
    EXPECT_EQ(sim.wait(), 0);
}

TEST(RadioSimConnection, RawBytesEqualTimesInFileOrderAndQuit) {
    std::string dir = freshDir("raw");
    // Sorted by time, with equal times left in file order, this runs as raw, second, third,
    // fourth, quit. The action at 40 comes after quit and must leave no trace in the stream.
    std::string scenario = writeFile("raw.scenario", "20 status third\n"
                                                     "10 raw \\x1A\\x00R9|0\\n\n"
                                                     "20 status fourth\n"
                                                     "10 status second\n"
                                                     "30 quit\n"
                                                     "40 status never\n");
    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(
        simStartRegistered(sim, client, SIM_ADDR, {"--record", dir, "--scenario", scenario}, &why))
        << why;
    // The length 7 is given because the second byte is NUL: built from the bare literal, the
    // string would end after \x1A.
    EXPECT_EQ(readAll(client), std::string("\x1A\0R9|0\n", 7) +
                                   "S2A3B4C5D|second\nS2A3B4C5D|third\nS2A3B4C5D|fourth\n");
    EXPECT_EQ(sim.wait(), 0) << "quit";
    EXPECT_NE(readWholeFile(dir + "/events.tsv").find("\texit\tscenario quit"), std::string::npos);
}

TEST(RadioSimConnection, TheSimEndsConnectionsInEachWay) {
    struct Case {
        const char *action;
        int end; // what the client sees: 0 end of stream, ECONNRESET, -1 nothing
        const char *why;
    };
    const Case cases[] = {
        {"close", 0, "orderly: the client sees the end of the stream"},
        {"reset", ECONNRESET, "reset"},
        {"stop-reading", -1, "the connection stays open, unread"},
    };
    for (const Case &c : cases) {
        std::string dir = freshDir(std::string("end-") + c.action);
        // One action at 50 ms is the whole scenario, so whatever the client sees happen to the
        // connection comes from that action.
        std::string scenario = writeFile("end.scenario", std::string("50 ") + c.action + "\n");
        SimProcess sim;
        SimClient client;
        std::string why;
        ASSERT_TRUE(simStartRegistered(sim, client, SIM_ADDR,
                                       {"--record", dir, "--scenario", scenario}, &why))
            << why;
        // Where nothing should happen the call has to run out its full time, so it gets 500 ms;
        // the other two cases return as soon as the end is seen and can afford the long limit.
        EXPECT_EQ(client.endOfConnection(c.end == -1 ? 500 : WAIT_MS), c.end) << c.why;
        // After a reset the send is skipped, because the connection is gone and the send could
        // fail. After a close it must still succeed: the sim has ended its own direction, not the
        // client's.
        ASSERT_TRUE(c.end == ECONNRESET || client.sendLine("C3|after the end")) << c.why;
        client.close();
        EXPECT_EQ(sim.wait(), 0) << c.why << ": exits once the service closes";
        std::string commands = readWholeFile(dir + "/commands.tsv");
        // Both sides are booleans: the late command must be recorded for close and absent for the
        // other two. For reset it was not sent at all.
        EXPECT_EQ(commands.find("after the end") != std::string::npos,
                  std::string(c.action) == "close")
            << c.why << ": after a close the sim still reads; after stop-reading it does not";
    }
}

TEST(RadioSimConnection, StayServesTheNextConnection) {
    std::string dir = freshDir("stay");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--addr", SIM_ADDR, "--record", dir, "--stay"})) << sim.error();
    for (int round = 0; round < 2; ++round) {
        // The client lives inside the loop, so each round has a new socket and registers from the
        // beginning against the same sim process.
        SimClient client;
        std::string why;
        ASSERT_TRUE(simConnectRegistered(client, SIM_ADDR, &why))
            << "round " << round << ": " << why;
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        // Bits 16 to 19 of the first header word hold the packet count, which runs from 0 to 15.
        EXPECT_EQ((packetWord(packet, 0) >> 16) & 0xF, 0u) << "each connection starts at count 0";
        client.close();
        // The next round connects only after the sim has reported this disconnect, so the two
        // connections cannot overlap.
        ASSERT_TRUE(sim.waitForLine("radio-sim: disconnect", nullptr)) << "round " << round;
    }
    // With --stay a disconnect does not end the sim, so wait() would have nothing to wait for; the
    // test stops it itself.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readWholeFile(dir + "/violations.txt"), "")
        << "numbering starts again at 1 on a new connection";
}

} // namespace
