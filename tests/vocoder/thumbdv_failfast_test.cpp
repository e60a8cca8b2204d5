// The first connection of the ThumbDV device manager without a device: with CORVANE_DV_FAIL_FAST
// set the process ends with code 3 after one attempt; otherwise it keeps waiting, a line each
// second. Each case runs in a child process (death test), output sent to standard error there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

void toStderr(const char *text, size_t length, void *) {
    fwrite(text, 1, length, stderr);
    fflush(stderr);
}

void startWithoutDevice(const char *failFast) {
    log_setSink(toStderr, nullptr);
    plat_envSet("CORVANE_DV_THUMBDV_SERIAL", "corvane-no-such-port");
    plat_envSet("CORVANE_DV_FAIL_FAST", failFast);
    thumbDV_start(nullptr);
    fprintf(stderr, "thumbDV_start returned\n");
}

void startInThread(void *) {
    startWithoutDevice("0");
}

// Matches output that holds `text` at least `times` times (the simple regular expressions of the
// Windows build have no repetition of groups).
::testing::Matcher<const std::string &> occurs(std::string text, size_t times) {
    return ::testing::Truly([text, times](const std::string &output) {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            n++;
        return n >= times;
    });
}

TEST(ThumbDVFailFastDeathTest, SetEndsTheProcessWithCode3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    EXPECT_EXIT(startWithoutDevice("1"), ::testing::ExitedWithCode(3),
                AllOf(HasSubstr("ConnectSerial\n"),
                      HasSubstr("CORVANE_DV_ERROR Unable to open ThumbDV device "
                                "corvane-no-such-port (status 2): "),
                      HasSubstr("Could not initialize ThumbDV serial device; exiting because "
                                "fail-fast is enabled.\n"),
                      ::testing::Not(HasSubstr("state=waiting")),
                      ::testing::Not(HasSubstr("thumbDV_start returned"))));
}

TEST(ThumbDVFailFastDeathTest, ZeroKeepsWaiting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The manager waits for a device; after 2.5 s the child ends itself with code 7.
    EXPECT_EXIT(
        {
            PlatThread *t = plat_threadStart(startInThread, nullptr);
            plat_sleepMs(2500);
            (void)t;
            fprintf(stderr, "test ends the child\n");
            plat_exitProcess(7);
        },
        ::testing::ExitedWithCode(7),
        ::testing::AllOf(occurs("CORVANE_DV_DEVICE state=waiting detail=Unable to open ThumbDV "
                                "device corvane-no-such-port (status 2): ",
                                2),
                         ::testing::HasSubstr("test ends the child"),
                         ::testing::Not(::testing::HasSubstr("CORVANE_DV_ERROR"))));
}

} // namespace
