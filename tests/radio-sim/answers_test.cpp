// radio-sim's per-command faults as the service meets them: no answer, a late, coded, malformed
// or doubled answer, a configured create answer, and a close or reset on a given command.
#include "tests/radio-sim/sim_harness.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own

void skipGreeting(SimClient &client) {
    std::string line;
    ASSERT_TRUE(client.readLine(&line)) << client.error();
    ASSERT_TRUE(client.readLine(&line)) << client.error();
}

TEST(RadioSimAnswers, FaultsShapeTheAnswersToTheirCommands) {
    std::string dir = freshDir("answers");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--addr",
                           SIM_ADDR,
                           "--record",
                           dir,
                           "--no-answer",
                           "2",
                           "--answer-code",
                           "3=50000015,no such waveform",
                           "--answer-code",
                           "4=1F",
                           "--malformed-answer",
                           "5",
                           "--duplicate-answer",
                           "6",
                           "--late-answer",
                           "7",
                           "--late-answer-ms",
                           "300",
                           "--create-response",
                           "0|rx_stream_in_id=0x1 tx_stream_in_id=0x1"}))
        << sim.error();
    SimClient client;
    ASSERT_TRUE(client.connect(SIM_ADDR, CLIENT_ADDR)) << client.error();
    skipGreeting(client);
    for (int k = 1; k <= 8; ++k) {
        std::string text = k == 8 ? "waveform create name=X" : "ping";
        ASSERT_TRUE(client.sendLine(std::string("C") + std::to_string(k) + "|" + text));
    }
    // In the order the sim writes them: 2 never comes, 6 comes twice, 7 comes after 8.
    // clang-format off
    const char *expected[] = {
        "R1|0",                                             // no fault
        "R3|50000015|no such waveform",                     // code and message
        "R4|1F|rejected by radio-sim",                      // code with the default message
        "R5",                                               // no bar
        "R6|0", "R6|0",                                     // twice
        "R8|0|rx_stream_in_id=0x1 tx_stream_in_id=0x1",     // --create-response, exactly
        "R7|0",                                             // late
    };
    // clang-format on
    for (const char *answer : expected) {
        std::string line;
        ASSERT_TRUE(client.readLine(&line)) << "waiting for " << answer << ": " << client.error();
        EXPECT_EQ(line, answer);
    }
    EXPECT_TRUE(client.staysQuiet(500)) << "command 2 stays unanswered";
    client.close();
    EXPECT_EQ(sim.wait(), 0);
    std::string events = readWholeFile(dir + "/events.tsv");
    for (const char *event : {"answer-fault\tk=2 no-answer", "answer-fault\tk=3 answer-code",
                              "answer-fault\tk=7 late-answer", "late-answer\tR7|0"}) {
        EXPECT_NE(events.find(event), std::string::npos) << event << " in\n" << events;
    }
}

TEST(RadioSimAnswers, CloseAndResetEndTheConnectionBeforeAnswering) {
    struct Case {
        const char *option;
        int end; // what the client sees: 0 end of stream, or the errno
        const char *why;
    };
    const Case cases[] = {
        {"--close-at", 0, "orderly close: end of stream"},
        {"--reset-at", ECONNRESET, "reset: SO_LINGER 0"},
    };
    for (const Case &c : cases) {
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--addr", SIM_ADDR, c.option, "2"})) << sim.error();
        SimClient client;
        ASSERT_TRUE(client.connect(SIM_ADDR, CLIENT_ADDR)) << client.error();
        skipGreeting(client);
        std::string line;
        ASSERT_TRUE(client.sendLine("C1|ping"));
        ASSERT_TRUE(client.readLine(&line)) << c.why;
        EXPECT_EQ(line, "R1|0") << c.why;
        ASSERT_TRUE(client.sendLine("C2|ping"));
        EXPECT_EQ(client.endOfConnection(), c.end) << c.why;
        client.close();
        EXPECT_EQ(sim.wait(), 0) << c.why;
    }
}

} // namespace
