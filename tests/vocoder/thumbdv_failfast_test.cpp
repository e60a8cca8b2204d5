// The first connection of the ThumbDV device manager without a device: with CORVANE_DV_FAIL_FAST
// set the process ends with code 3 after one attempt; otherwise it keeps waiting, a line each
// second. Each case runs in a child process (death test), output sent to standard error there.
#include <gtest/gtest.h>

#include <cstdio>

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

TEST(ThumbDVFailFastDeathTest, SetEndsTheProcessWithCode3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutDevice("1"), ::testing::ExitedWithCode(3),
                "ConnectSerial\n(.|\n)*CORVANE_DV_ERROR Unable to open ThumbDV device "
                "corvane-no-such-port(.|\n)*Could not initialize ThumbDV serial device; exiting "
                "because fail-fast is enabled\\.");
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
        "(CORVANE_DV_DEVICE state=waiting detail=Unable to open ThumbDV device "
        "corvane-no-such-port[^\n]*\n(.|\n)*){2}test ends the child");
}

} // namespace
