// Process environment, stop handler and exit: what a later reader sees, in every view of the
// environment (plat_envGet, getenv and the operating system's own table).
#include "waveform/platform/process.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/os_env.h"

namespace {

// Checks that setting and removing a variable shows up alike in plat_envGet, getenv and the
// system's table, that stop signals only raise a flag, and that exit codes pass through. The
// environment tests share this one name, and each ends with it removed, so they do not depend on
// their order. Two helpers make the three-way comparison, with a reason text to tell their callers
// apart.
const char kName[] = "CORVANE_PLATFORM_TEST_VARIABLE";

void expectAbsentEverywhere(const char *name, const char *why) {
    // Starts non-empty so that the check below proves a failed plat_envGet clears the string.
    std::string value = "stale";
    EXPECT_FALSE(plat_envGet(name, value)) << why;
    EXPECT_EQ(value, "") << why;
    EXPECT_EQ(getenv(name), nullptr) << why;
    EXPECT_FALSE(test_osEnvHas(name, nullptr)) << why;
}

void expectValueEverywhere(const char *name, const char *expected, const char *why) {
    std::string value;
    EXPECT_TRUE(plat_envGet(name, value)) << why;
    EXPECT_EQ(value, expected) << why;
    const char *crt = getenv(name);
    // A fatal failure leaves only this helper, skipping the system check; the calling test goes
    // on.
    ASSERT_NE(crt, nullptr) << why;
    EXPECT_STREQ(crt, expected) << why;
    std::string os;
    EXPECT_TRUE(test_osEnvHas(name, &os)) << why;
    EXPECT_EQ(os, expected) << why;
}

TEST(PlatEnv, SetIsSeenByEveryReader) {
    ASSERT_TRUE(plat_envSet(kName, "first value"));
    expectValueEverywhere(kName, "first value", "set");
    ASSERT_TRUE(plat_envSet(kName, "second"));
    expectValueEverywhere(kName, "second", "overwritten");
    ASSERT_TRUE(plat_envUnset(kName));
}

TEST(PlatEnv, UnsetVariableReadsAsAbsent) {
    ASSERT_TRUE(plat_envSet(kName, "x"));
    ASSERT_TRUE(plat_envUnset(kName));
    expectAbsentEverywhere(kName, "after unset");
    EXPECT_TRUE(plat_envUnset(kName)) << "unset of an unset variable succeeds";
    expectAbsentEverywhere(kName, "after second unset");
}

TEST(PlatEnv, EmptyOrNullValueRemovesTheVariable) {
    ASSERT_TRUE(plat_envSet(kName, "x"));
    ASSERT_TRUE(plat_envSet(kName, ""));
    expectAbsentEverywhere(kName, "empty value");
    // Set again so that the null value has something to remove.
    ASSERT_TRUE(plat_envSet(kName, "x"));
    ASSERT_TRUE(plat_envSet(kName, nullptr));
    expectAbsentEverywhere(kName, "null value");
}

TEST(PlatEnv, InvalidNamesAreRefused) {
    struct Case {
        const char *name;
        const char *why;
    };
    const Case cases[] = {
        {nullptr, "null name"},
        {"", "empty name"},
        {"A=B", "name with '='"},
        {"=LEADING", "name starting with '='"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(plat_envSet(c.name, "value")) << c.why;
        std::string value = "stale";
        EXPECT_FALSE(plat_envGet(c.name, value)) << c.why;
        EXPECT_EQ(value, "") << c.why;
    }
    // Passed through unchecked, the name "A=B" would make the entry "A=B=value", which reads as A
    // holding "B=value". The check needs A to be absent from the environment the test starts in.
    expectAbsentEverywhere("A", "the part before '=' was not set");
}

// Volatile because a signal handler writes it behind the compiler's back, and static so that the
// address given to the handler outlives the test.
volatile int g_stop = 0;

TEST(PlatStopHandler, SignalsOnlySetTheFlag) {
    ASSERT_FALSE(plat_installStopHandler(nullptr));
    ASSERT_TRUE(plat_installStopHandler(&g_stop));
    // The repeated SIGINT shows that the handler survives a delivery; if it were reset to the
    // default, the second one would end the process.
    const int signals[] = {SIGINT, SIGTERM, SIGINT};
    for (int signalNumber : signals) {
        g_stop = 0;
        // raise returns only after the handler has run, so the flag can be checked at once.
        ASSERT_EQ(raise(signalNumber), 0);
        EXPECT_EQ(g_stop, 1) << "signal " << signalNumber;
    }
}

TEST(PlatExitDeathTest, EndsTheProcessWithTheCode) {
    // The "threadsafe" style runs the test program afresh for each child instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(plat_exitProcess(3), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(plat_exitProcess(0), testing::ExitedWithCode(0), "");
}

} // namespace
