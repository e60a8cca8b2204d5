// startService in its order against recording stand-ins (engine, console, listener, command
// connection), the stop when the console thread cannot start or the listener refuses, and the run
// loop from a stop signal to tc_stop.
#include "waveform/service/service.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/service/service_fakes.h"
#include "tests/support/log_capture.h"
#include "waveform/common/log.h"

namespace {

struct Started {
    bool returned; // startService returned (else it ended the process)
    bool result;   // what it returned
    int exitCode;  // -1 when it returned
    std::string output;
    std::vector<std::string> calls;
};

Started start(bool console, bool consoleStarts, bool listenerStarts,
              const char *host = "127.0.0.41") {
    g_service = ServiceFakes{};
    g_service.consoleStarts = consoleStarts;
    g_service.listenerStarts = listenerStarts;
    Started s{false, false, -1, "", {}};
    log_setSink(logCapture_appendSink, &s.output);
    try {
        s.result = startService(console, host);
        s.returned = true;
    } catch (const ServiceEnded &e) {
        s.exitCode = e.code;
    }
    log_setSink(nullptr, nullptr);
    s.calls = g_service.calls;
    return s;
}

const char CONNECTING[] = "Connecting directly to radio 127.0.0.41\n";
const char NO_LISTENER[] = "CORVANE_DV_ERROR unable to bind secure VITA listener\n";

TEST(StartService, StepsInOrder) {
    struct Case {
        bool console, consoleStarts, listenerStarts;
        bool returned, result;
        int exitCode;
        std::vector<std::string> calls;
        std::string output;
        const char *why;
    } cases[] = {
        // clang-format off
        {.console = false, .consoleStarts = true,  .listenerStarts = true,
         .returned = true,  .result = true,  .exitCode = -1,
         .calls = {"statusProcessor_setHandleSemaphore", "dstarEngine_init", "radioHost_resolve 127.0.0.41",
                   "hal_listenerInit 127.0.0.41", "tc_startTrafficCop 127.0.0.41 4992"},
         .output = CONNECTING,
         .why = "without the console"},
        {.console = true,  .consoleStarts = true,  .listenerStarts = true,
         .returned = true,  .result = true,  .exitCode = -1,
         .calls = {"statusProcessor_setHandleSemaphore", "dstarEngine_init console", "console_start",
                   "radioHost_resolve 127.0.0.41", "hal_listenerInit 127.0.0.41",
                   "tc_startTrafficCop 127.0.0.41 4992"},
         .output = CONNECTING,
         .why = "the console between the engine and the listener"},
        {.console = true,  .consoleStarts = true,  .listenerStarts = false,
         .returned = true,  .result = false, .exitCode = -1,
         .calls = {"statusProcessor_setHandleSemaphore", "dstarEngine_init console", "console_start",
                   "radioHost_resolve 127.0.0.41", "hal_listenerInit 127.0.0.41"},
         .output = std::string(CONNECTING) + NO_LISTENER,
         .why = "the listener refuses: no command connection"},
        {.console = true,  .consoleStarts = false, .listenerStarts = true,
         .returned = false, .result = false, .exitCode = 1,
         .calls = {"statusProcessor_setHandleSemaphore", "dstarEngine_init console", "console_start",
                   "service_exit 1"},
         .output = "CORVANE_DV_ERROR unable to start console thread\n",
         .why = "a console thread that cannot start stops the service instead of waiting"},
        // clang-format on
    };
    for (const auto &c : cases) {
        Started s = start(c.console, c.consoleStarts, c.listenerStarts);
        EXPECT_EQ(s.returned, c.returned) << c.why;
        EXPECT_EQ(s.result, c.result) << c.why;
        EXPECT_EQ(s.exitCode, c.exitCode) << c.why;
        EXPECT_EQ(s.calls, c.calls) << c.why;
        EXPECT_EQ(s.output, c.output) << c.why;
    }
}

// A host name is resolved once; the listener gets its IPv4 address, the command connection the
// name (and the addresses kept for it).
TEST(StartService, AHostNameIsResolvedForTheListener) {
    Started s = start(false, true, true, "radio.example");
    EXPECT_TRUE(s.returned && s.result);
    EXPECT_EQ(s.calls, (std::vector<std::string>{
                           "statusProcessor_setHandleSemaphore", "dstarEngine_init",
                           "radioHost_resolve radio.example", "hal_listenerInit 192.0.2.7",
                           "tc_startTrafficCop radio.example 4992"}));
}

// The flag only ever goes from 0 to 1 in a process, so one signal is checked here (the platform
// tests check that SIGTERM sets the flag as well).
TEST(RunLoop, StopSignalLeadsToTheOrderlyStop) {
    g_service = ServiceFakes{};
    service_installStopHandler();
    ASSERT_EQ(raise(SIGINT), 0);
    bool throughStop = false;
    try {
        service_runUntilStopped();
    } catch (const ServiceEnded &e) {
        throughStop = e.throughStop;
    }
    EXPECT_TRUE(throughStop);
    EXPECT_EQ(g_service.calls, std::vector<std::string>{"tc_stop"});
}

} // namespace
