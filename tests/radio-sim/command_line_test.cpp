// radio-sim's command line: bad options end with exit 2 and a message naming the problem, --help
// documents every option, a taken address ends with exit 1, signals and --duration end with 0.
#include "tests/radio-sim/sim_harness.h"

#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own

TEST(RadioSimCommandLine, BadCommandLinesExitWithTwoAndSayWhy) {
    std::string badScenario = writeFile("bad.scenario", "# fine\n10 status x\n20 udp drop\n");
    std::string unknownAction = writeFile("unknown.scenario", "10 jump\n");
    // Three bytes cannot hold even one 4-byte float.
    std::string oddAudio = writeFile("odd.f32", "abc");
    // message is a fragment that must appear somewhere in the error output; why only labels a
    // failing case.
    struct Case {
        std::vector<std::string> args;
        const char *message;
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\"", "unknown option"},
        {{}, "--addr is required", "no address"},
        {{"--addr", "127.0.0.256"}, "needs an IPv4 address", "bad address"},
        {{"--addr", SIM_ADDR, "--tcp-port"}, "--tcp-port needs a value", "missing value"},
        {{"--addr", SIM_ADDR, "--tcp-port", "70000"}, "port number from 1 to 65535", "port range"},
        {{"--addr", SIM_ADDR, "--handle", "xyz"}, "hexadecimal digits", "bad handle"},
        {{"--addr", SIM_ADDR, "--stream-ids", "1,2,3"}, "four ids", "three ids"},
        {{"--addr", SIM_ADDR, "--stream-ids", "1,2,3,2"}, "must differ", "a repeated id"},
        {{"--addr", SIM_ADDR, "--stream-ids", "1,0,3,4"}, "non-zero", "a zero id"},
        {{"--addr", SIM_ADDR, "--answer-code", "3"}, "K=HEX", "no code"},
        {{"--addr", SIM_ADDR, "--answer-code", "3=0x5"}, "no 0x", "0x prefix"},
        {{"--addr", SIM_ADDR, "--no-answer", "0"}, "command number from 1", "command 0"},
        {{"--addr", SIM_ADDR, "--greeting-raw", "\\x4"}, "two hexadecimal digits", "bad escape"},
        {{"--addr", SIM_ADDR, "--duration", "-1"}, "positive number", "negative duration"},
        {{"--addr", SIM_ADDR, "--rx-gain", "loud"}, "needs a number", "bad gain"},
        {{"--addr", SIM_ADDR, "--scenario", badScenario}, "line 3: udp drop needs one number",
         "scenario error with its line"},
        {{"--addr", SIM_ADDR, "--scenario", unknownAction}, "line 1: unknown action \"jump\"",
         "unknown scenario action"},
        {{"--addr", SIM_ADDR, "--rx-audio", "/nonexistent/rx.f32"}, "cannot open", "no file"},
        {{"--addr", SIM_ADDR, "--mic-audio", oddAudio}, "not a whole number of 32-bit floats",
         "a file of 3 bytes"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A new process for each case, so that the exit code and error text belong to this command
        // line alone.
        SimProcess sim;
        ASSERT_TRUE(sim.spawn(c.args)) << sim.error();
        EXPECT_EQ(sim.wait(), 2) << c.why;
        // Looks for the fragment anywhere in the text, so the wording around it can change without
        // breaking the test.
        EXPECT_NE(sim.errors().find(c.message), std::string::npos) << c.why << ": " << sim.errors();
        // rfind with position 0 can match only at the very start, so the output has to begin with
        // the program's name and not merely contain it.
        EXPECT_EQ(sim.errors().rfind("radio-sim: ", 0), 0u) << c.why << ": " << sim.errors();
    }
}

TEST(RadioSimCommandLine, HelpDocumentsEveryOptionAndTheFormats) {
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--help"})) << sim.error();
    std::string help;
    std::string line;
    // Collects the output until waitForLine reports no further line; the exit code is fetched only
    // after that. The newline put back after each line keeps words of neighbouring lines from
    // joining into a false match.
    while (sim.waitForLine("", &line)) {
        help += line + "\n";
    }
    EXPECT_EQ(sim.wait(), 0);
    // The list covers the options, the scenario actions and the names of the recorded files. A new
    // option, action or file needs its entry here, since nothing derives the list from the sim.
    for (const char *word : {"--addr",
                             "--tcp-port",
                             "--udp-port",
                             "--foreign-addr",
                             "--record",
                             "--handle",
                             "--version-line",
                             "--stream-ids",
                             "--create-response",
                             "--rx-audio",
                             "--rx-delay-ms",
                             "--rx-negate",
                             "--rx-gain",
                             "--mic-audio",
                             "--echo",
                             "--scenario",
                             "--no-answer",
                             "--late-answer",
                             "--late-answer-ms",
                             "--answer-code",
                             "--malformed-answer",
                             "--duplicate-answer",
                             "--close-at",
                             "--reset-at",
                             "--greeting-raw",
                             "--flood-no-eol",
                             "--byte-by-byte",
                             "--byte-gap-us",
                             "--exit-on-disconnect",
                             "--stay",
                             "--duration",
                             "--small-tcp-buffers",
                             "status TEXT",
                             "command TEXT",
                             "raw TEXT",
                             "mic on",
                             "play-rx FILE",
                             "udp swap",
                             "udp stall MS",
                             "udp burst MS",
                             "stop-reading",
                             "commands.tsv",
                             "packets.tsv",
                             "rx_out.f32",
                             "tx_out.f32",
                             "rx_out.wav",
                             "tx_out.wav",
                             "violations.txt",
                             "events.tsv"}) {
        // EXPECT rather than ASSERT, so that one run names all the missing words.
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// Checks that an address in use is told apart from a bad command line: exit 1 here, 2 there.
TEST(RadioSimCommandLine, TakenAddressExitsWithOne) {
    SimProcess first;
    // Started without port options, so it holds the default ports, TCP 4992 and UDP 4991, until
    // stop is called at the end.
    ASSERT_TRUE(first.start({"--addr", SIM_ADDR})) << first.error();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case moves one port out of the way so that only the other can collide. With UDP on 4999
    // the clash is on TCP 4992; with TCP on 4998 it is on UDP 4991. The message must name the
    // protocol, address and port that were taken.
    const Case cases[] = {
        {{"--addr", SIM_ADDR, "--udp-port", "4999"},
         std::string("cannot bind TCP ") + SIM_ADDR + ":4992"},
        {{"--addr", SIM_ADDR, "--tcp-port", "4998"},
         std::string("cannot bind UDP ") + SIM_ADDR + ":4991"},
    };
    for (const Case &c : cases) {
        SimProcess second;
        ASSERT_TRUE(second.spawn(c.args)) << second.error();
        EXPECT_EQ(second.wait(), 1) << c.message;
        EXPECT_NE(second.errors().find(c.message), std::string::npos) << second.errors();
    }
    // The first sim has to survive both failed starts, or its exit code would not be 0 here.
    EXPECT_EQ(first.stop(), 0) << "SIGTERM ends the sim with 0";
}

TEST(RadioSimCommandLine, DurationEndsTheRunAndWritesTheFiles) {
    // The test does not create nested/folder itself, so the files read below also show that a
    // record path of several missing levels works.
    std::string dir = freshDir("duration") + "/nested/folder";
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--addr", SIM_ADDR, "--record", dir, "--duration", "0.3"}))
        << sim.error();
    // No client connects and no signal is sent, so the wait returns only because the duration runs
    // out.
    EXPECT_EQ(sim.wait(), 0);
    // The tabs around "exit" tie the match to whole columns: the event and its reason, not a
    // chance mention in other text.
    EXPECT_NE(readWholeFile(dir + "/events.tsv").find("\texit\tduration reached"),
              std::string::npos);
    // A run without any client has nothing to object to, so violations.txt must be empty.
    EXPECT_EQ(readWholeFile(dir + "/violations.txt"), "");
}

} // namespace
