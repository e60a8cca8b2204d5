// The command connection as a whole, against a scripted radio on 127.0.0.31:4992: registration,
// commands from the radio, and every way the process ends. Each run ends the process (tc_stop or a
// connect failure), so it runs as a death test; its output goes to a file that the test then reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "tests/radio_link/script_server.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/registration.h"
#include "waveform/radio_link/traffic_cop.h"

namespace {

FILE *g_output = nullptr;

void toFile(const char *text, size_t length, void *) {
    fwrite(text, 1, length, g_output);
    fflush(g_output);
}

std::string outputPath(const char *name) {
    return std::string(CORVANE_TEST_TMPDIR) + "/" + name + ".txt";
}

// How the scripted radio answers. Every command line it receives is printed as "radio< <line>".
enum Script {
    SCRIPT_TERMINATE_AFTER_PING, // registers, sends a command for the waveform, then 0x04 on the
                                 // first ping
    SCRIPT_OVERSIZED_AFTER_PING, // registers, then 8192 bytes without a line end
    SCRIPT_REFUSE_CREATE,        // answers the create with a non-zero code
    SCRIPT_IGNORE_KEEPALIVE,     // registers, never answers "keepalive enable"
};

const char kIds[] = "tx_stream_in_id=0x84000001 rx_stream_in_id=0x84000002 "
                    "tx_stream_out_id=0x84000003 rx_stream_out_id=0x84000004";

void radio(ScriptServer *server, Script script) {
    if (!scriptServer_accept(server))
        return;
    scriptServer_send(server, "V1.2.3.4\r\nH0000000A\r\n");
    std::string line;
    while (scriptServer_readLine(server, &line)) {
        logPrintf("radio< %s\n", line.c_str());
        size_t bar = line.find('|');
        if (line.empty() || line[0] != 'C' || bar == std::string::npos)
            continue;
        const std::string number = line.substr(1, bar - 1);
        const std::string command = line.substr(bar + 1);
        std::string answer = "R" + number + "|0";
        if (command.rfind("waveform create", 0) == 0)
            answer = script == SCRIPT_REFUSE_CREATE ? "R" + number + "|50000015|busy"
                                                    : "R" + number + "|0|" + kIds;
        if (command == "keepalive enable" && script == SCRIPT_IGNORE_KEEPALIVE)
            continue;
        if (command == "sub slice all") {
            scriptServer_send(server, "C5|help\n");
            continue;
        }
        if (command.rfind("waveform response", 0) == 0)
            continue;
        if (command == "ping") {
            if (script == SCRIPT_TERMINATE_AFTER_PING)
                scriptServer_send(server, "\x04");
            if (script == SCRIPT_OVERSIZED_AFTER_PING)
                scriptServer_send(server, std::string(8192, 'x'));
            continue;
        }
        scriptServer_send(server, answer + "\n");
    }
}

struct ServiceRun {
    const char *name;
    const char *host;
    bool withRadio;
    Script script;
    bool diagnostics;
    int exitCode;
    std::vector<std::string> expected; // lines that must appear, in this order (others between)
};

[[noreturn]] void runService(const ServiceRun &run) {
    g_output = fopen(outputPath(run.name).c_str(), "wb");
    if (!g_output)
        _Exit(99);
    log_setSink(toFile, nullptr);
    g_fakeListenerPort = 50123;
    plat_envSet("CORVANE_DV_DIAG_SETUP", run.diagnostics ? "1" : nullptr);
    if (selectRegistration("DSTR", "DFM", "CorvaneDStar") != RESULT_OK)
        _Exit(98);
    if (run.withRadio) {
        ScriptServer *server = scriptServer_listen("127.0.0.31", 4992, 4);
        if (!server)
            _Exit(97);
        std::thread(radio, server, run.script).detach();
    }
    tc_startTrafficCop(run.host, "4992");
    for (;;)
        plat_sleepMs(1000);
}

// Lines of the output file, with colour escapes removed.
std::vector<std::string> outputLines(const char *name) {
    std::ifstream file(outputPath(name), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\x1b') {
                while (i < line.size() && line[i] != 'm')
                    i++;
                continue;
            }
            plain += line[i];
        }
        lines.push_back(plain);
    }
    return lines;
}

// The first expected line not found in order, or "" when all are there.
std::string missingInOrder(const std::vector<std::string> &lines,
                           const std::vector<std::string> &expected) {
    size_t at = 0;
    for (const std::string &want : expected) {
        while (at < lines.size() && lines[at] != want)
            at++;
        if (at == lines.size())
            return want;
        at++;
    }
    return "";
}

const std::vector<std::string> kRegistration = {
    "Starting Traffic Cop...",
    "Traffic Cop: connecting to 127.0.0.31",
    "radio< C1|waveform remove CorvaneDStar",
    "radio< C2|waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM version=1.2.0",
    "radio< C3|waveform set CorvaneDStar tx=1",
    "radio< C9|waveform set CorvaneDStar tx_filter depth=256",
    "radio< C10|waveform set CorvaneDStar udpport=50123",
    "CORVANE_DV_READY mode=DSTR waveform=CorvaneDStar udpport=50123 rx_stream=0x84000002 "
    "tx_stream=0x84000001",
    "radio< C11|sub slice all",
    "radio< C12|waveform response 5|0",
    "radio< C13|keepalive enable",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TrafficCopDeathTest, EveryWayTheServiceEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // clang-format off
    const ServiceRun runs[] = {
        {"terminate", "127.0.0.31", true, SCRIPT_TERMINATE_AFTER_PING, false, 1,
         concat(kRegistration, {"radio< C14|ping", "Traffic Cop: terminate requested",
                                "stopping Traffic Cop: TCP API write failed ..."})},
        {"oversized", "127.0.0.31", true, SCRIPT_OVERSIZED_AFTER_PING, false, 1,
         concat(kRegistration, {"radio< C14|ping",
                                "Traffic Cop: rejecting oversized or malformed API frame",
                                "Traffic Cop: radio closed TCP API socket",
                                "stopping Traffic Cop: TCP API write failed ..."})},
        {"refused", "127.0.0.31", true, SCRIPT_REFUSE_CREATE, true, 1,
         {"CORVANE_DV_DIAG setup_tx sequence=1 command=\"waveform remove CorvaneDStar\"",
          "CORVANE_DV_DIAG setup_rx sequence=1 response=\"0\"",
          "CORVANE_DV_ERROR registration command=\"waveform create name=CorvaneDStar mode=DSTR "
          "underlying_mode=DFM version=1.2.0\" code=0x50000015 message=\"busy\"",
          "** Could not register digital-voice mode (0x50000015) **",
          "stopping Traffic Cop: register mode failed ..."}},
        {"keepalive", "127.0.0.31", true, SCRIPT_IGNORE_KEEPALIVE, false, 1,
         concat(kRegistration, {"Traffic Cop: timed out waiting for command response 13",
                                "stopping Traffic Cop: keepalive enable failed ..."})},
        {"nobody", "127.0.0.33", false, SCRIPT_TERMINATE_AFTER_PING, false, 2,
         {"Starting Traffic Cop...", "Traffic Cop: connect error", "Traffic Cop: failed to connect"}},
    };
    // clang-format on
    for (const ServiceRun &run : runs) {
        EXPECT_EXIT(runService(run), ::testing::ExitedWithCode(run.exitCode), "") << run.name;
        const std::vector<std::string> lines = outputLines(run.name);
        EXPECT_EQ(missingInOrder(lines, run.expected), "") << run.name;
        if (::testing::Test::HasFailure()) {
            for (const std::string &line : lines)
                printf("  %s| %s\n", run.name, line.c_str());
        }
    }
}

TEST(TrafficCopDeathTest, AnUnresolvableHostEndsWithCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ServiceRun run = {
        "unresolvable", "no-such-host.invalid", false, SCRIPT_TERMINATE_AFTER_PING, false, 1, {}};
    EXPECT_EXIT(runService(run), ::testing::ExitedWithCode(1), "");
    const std::vector<std::string> lines = outputLines(run.name);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("getaddrinfo: ", 0), 0u) << lines.back();
    EXPECT_GT(lines.back().size(), strlen("getaddrinfo: ")) << "with the resolver's text";
}

// A stop under way (its line printed, its second of grace running) keeps its exit code against
// any exit that comes during that second, on another thread: the client reads the code to tell a
// lost connection from an operator's exit.
struct LateExit {
    const char *name;
    int lateCode; // what the later exit asks for
    bool lateIsStop;
};

[[noreturn]] void stopThenLateExit(const LateExit &late) {
    g_output = fopen(outputPath(late.name).c_str(), "wb");
    if (!g_output)
        _Exit(99);
    log_setSink(toFile, nullptr);
    std::thread([] { tc_stopWithReason("radio went away"); }).detach();
    plat_sleepMs(300); // the stop has printed its line and waits
    if (late.lateIsStop)
        tc_stopWithReason("a later reason");
    service_exit(late.lateCode);
}

TEST(TrafficCopDeathTest, AStopUnderWayKeepsItsExitCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LateExit cases[] = {
        {"late_exit_command", 0, false}, // "exit" typed or sent during the stop
        {"late_connect_failure", 2, false},
        {"late_stop", 1, true},
    };
    for (const LateExit &late : cases) {
        EXPECT_EXIT(stopThenLateExit(late), ::testing::ExitedWithCode(1), "") << late.name;
        const std::vector<std::string> lines = outputLines(late.name);
        EXPECT_EQ(missingInOrder(lines, {"stopping Traffic Cop: radio went away ..."}), "")
            << late.name;
        EXPECT_EQ(missingInOrder(lines, {"stopping Traffic Cop: a later reason ..."}),
                  "stopping Traffic Cop: a later reason ...")
            << late.name << ": one stop line only";
    }
}

} // namespace
