// The command connection as a whole, against a scripted radio on port 4992 of a loopback address
// of the run's own: registration, commands from the radio, and every way the process ends. Each
// run ends the process (tc_stop or a connect failure), so it runs as a death test; its output goes
// to a file in the run's scratch folder that the test then reads. A run that cannot set itself up
// writes why into that file and exits with SETUP_FAILED; the test prints the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "tests/radio_link/script_server.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch.h"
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

// Set once a stop line has been written (toFileNoticingStop).
std::atomic<bool> g_stopPrinted{false};

void toFileNoticingStop(const char *text, size_t length, void *) {
    toFile(text, length, nullptr);
    if (std::string(text, length).find("stopping Traffic Cop:") != std::string::npos)
        g_stopPrinted = true;
}

std::string outputPath(const char *name) {
    return testScratch_folder() + "/" + name + ".txt";
}

// Exit code of a run whose set-up failed; its output file says why.
constexpr int SETUP_FAILED = 97;

// The scripted radio's address (port 4992 free on it), and one where nobody listens.
const TestLoopback &radioAddress() {
    static TestLoopback radio;
    static const bool picked = testLoopback_pick("traffic_cop_radio", 4992, 0, &radio);
    (void)picked;
    return radio;
}

const TestLoopback &nobodyAddress() {
    static TestLoopback nobody;
    static const bool picked = testLoopback_pick("traffic_cop_nobody", 4992, 0, &nobody);
    (void)picked;
    return nobody;
}

// What every run shares, made in the test's own process before its death-test children start
// (they inherit it): the scratch folder and both addresses. False with *why.
bool sharedSetUp(std::string *why) {
    if (testScratch_folder().empty()) {
        *why = testScratch_error();
        return false;
    }
    for (const TestLoopback *picked : {&radioAddress(), &nobodyAddress()}) {
        if (picked->text.empty()) {
            *why = picked->error;
            return false;
        }
    }
    return true;
}

// Writes why the run cannot go on into its output (or to standard error when there is none) and
// ends it with SETUP_FAILED.
[[noreturn]] void setupFailed(const std::string &why) {
    FILE *to = g_output ? g_output : stderr;
    fprintf(to, "SETUP FAILED: %s\n", why.c_str());
    fflush(to);
    _Exit(SETUP_FAILED);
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

// Which host a run connects to.
enum Host {
    HOST_RADIO,        // the scripted radio's address
    HOST_NOBODY,       // an address where nothing listens
    HOST_UNRESOLVABLE, // a name the resolver does not know
};

const char *hostText(Host host) {
    switch (host) {
    case HOST_RADIO:
        return radioAddress().text.c_str();
    case HOST_NOBODY:
        return nobodyAddress().text.c_str();
    case HOST_UNRESOLVABLE:
        break;
    }
    return "no-such-host.invalid";
}

struct ServiceRun {
    const char *name;
    Host host;
    bool withRadio;
    Script script;
    bool diagnostics;
    int exitCode;
    std::vector<std::string> expected; // lines that must appear, in this order (others between)
};

[[noreturn]] void runService(const ServiceRun &run) {
    std::string why;
    if (!sharedSetUp(&why))
        setupFailed(why);
    g_output = fopen(outputPath(run.name).c_str(), "wb");
    if (!g_output)
        setupFailed("cannot write " + outputPath(run.name) + ": " + strerror(errno));
    log_setSink(toFile, nullptr);
    g_fakeListenerPort = 50123;
    plat_envSet("CORVANE_DV_DIAG_SETUP", run.diagnostics ? "1" : nullptr);
    if (selectRegistration("DSTR", "DFM", "CorvaneDStar") != RESULT_OK)
        setupFailed("the registration DSTR/DFM/CorvaneDStar was not accepted");
    if (run.withRadio) {
        ScriptServer *server = scriptServer_listen(hostText(HOST_RADIO), 4992, 4, &why);
        if (!server)
            setupFailed("the scripted radio cannot listen: " + why);
        std::thread(radio, server, run.script).detach();
    }
    tc_startTrafficCop(hostText(run.host), "4992");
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

// The registration as the scripted radio's run prints it.
std::vector<std::string> registration() {
    return {
        "Starting Traffic Cop...",
        "Traffic Cop: connecting to " + radioAddress().text,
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
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TrafficCopDeathTest, EveryWayTheServiceEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string why;
    ASSERT_TRUE(sharedSetUp(&why)) << why;
    // clang-format off
    const ServiceRun runs[] = {
        {"terminate", HOST_RADIO, true, SCRIPT_TERMINATE_AFTER_PING, false, 1,
         concat(registration(), {"radio< C14|ping", "Traffic Cop: terminate requested",
                                "stopping Traffic Cop: TCP API write failed ..."})},
        {"oversized", HOST_RADIO, true, SCRIPT_OVERSIZED_AFTER_PING, false, 1,
         concat(registration(), {"radio< C14|ping",
                                "Traffic Cop: rejecting oversized or malformed API frame",
                                "Traffic Cop: radio closed TCP API socket",
                                "stopping Traffic Cop: TCP API write failed ..."})},
        {"refused", HOST_RADIO, true, SCRIPT_REFUSE_CREATE, true, 1,
         {"CORVANE_DV_DIAG setup_tx sequence=1 command=\"waveform remove CorvaneDStar\"",
          "CORVANE_DV_DIAG setup_rx sequence=1 response=\"0\"",
          "CORVANE_DV_ERROR registration command=\"waveform create name=CorvaneDStar mode=DSTR "
          "underlying_mode=DFM version=1.2.0\" code=0x50000015 message=\"busy\"",
          "** Could not register digital-voice mode (0x50000015) **",
          "stopping Traffic Cop: register mode failed ..."}},
        {"keepalive", HOST_RADIO, true, SCRIPT_IGNORE_KEEPALIVE, false, 1,
         concat(registration(), {"Traffic Cop: timed out waiting for command response 13",
                                "stopping Traffic Cop: keepalive enable failed ..."})},
        {"nobody", HOST_NOBODY, false, SCRIPT_TERMINATE_AFTER_PING, false, 2,
         {"Starting Traffic Cop...", "Traffic Cop: connect error", "Traffic Cop: failed to connect"}},
    };
    // clang-format on
    for (const ServiceRun &run : runs) {
        EXPECT_EXIT(runService(run), ::testing::ExitedWithCode(run.exitCode), "")
            << run.name << " (" << SETUP_FAILED << ": its set-up failed, the output says why)";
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
    std::string why;
    ASSERT_TRUE(sharedSetUp(&why)) << why;
    const ServiceRun run = {
        "unresolvable", HOST_UNRESOLVABLE, false, SCRIPT_TERMINATE_AFTER_PING, false, 1, {}};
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
    std::string why;
    if (!sharedSetUp(&why))
        setupFailed(why);
    g_output = fopen(outputPath(late.name).c_str(), "wb");
    if (!g_output)
        setupFailed("cannot write " + outputPath(late.name) + ": " + strerror(errno));
    log_setSink(toFileNoticingStop, nullptr);
    std::thread([] { tc_stopWithReason("radio went away"); }).detach();
    // Once its line is out the stop waits its second of grace; the later exit comes in it.
    for (int waitedMs = 0; !g_stopPrinted && waitedMs < 20000; waitedMs++)
        plat_sleepMs(1);
    if (!g_stopPrinted)
        setupFailed("the stop printed no line within 20 s");
    if (late.lateIsStop)
        tc_stopWithReason("a later reason");
    service_exit(late.lateCode);
}

TEST(TrafficCopDeathTest, AStopUnderWayKeepsItsExitCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string why;
    ASSERT_TRUE(sharedSetUp(&why)) << why;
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
