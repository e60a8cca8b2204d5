// The loopback picker and the scratch folder of tests/support: what they hand out, what they
// share with a re-run child through the environment, and what they say when a port is held.
#include "tests/support/loopback.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "waveform/platform/net.h"
#include "waveform/platform/process.h"

namespace {

bool inHandedOutRange(uint32_t address) {
    const uint32_t a = (address >> 16) & 0xFF, c = address & 0xFF;
    return (address >> 24) == 127 && a >= 1 && a <= 254 && c >= 1 && c <= 254;
}

TEST(TestLoopback, APickIsInRangeWithItsPortsFreeAndIsShared) {
    TestLoopback picked;
    // TCP only: under Wine a UDP port is one for all loopback addresses, held by any other run.
    ASSERT_TRUE(testLoopback_pick("selftest_first", 4992, 0, &picked)) << picked.error;
    EXPECT_TRUE(inHandedOutRange(picked.address)) << picked.text;
    // Sixteen bytes hold the longest dotted form, 15 characters, and its terminator.
    char text[16];
    plat_formatIPv4(picked.address, text, sizeof text);
    EXPECT_EQ(picked.text, text);
    EXPECT_EQ(picked.error, "");
    std::string why;
    EXPECT_TRUE(testLoopback_portFree(picked.address, 4992, true, &why)) << why;
    const char *shared = getenv("CORVANE_TEST_LOOPBACK_SELFTEST_FIRST");
    ASSERT_NE(shared, nullptr) << "a re-run child finds the pick in the environment";
    EXPECT_EQ(picked.text, shared);

    TestLoopback again;
    ASSERT_TRUE(testLoopback_pick("selftest_first", 4992, 0, &again)) << again.error;
    EXPECT_EQ(again.text, picked.text) << "a later pick of the same purpose";
    EXPECT_EQ(again.address, picked.address);
}

TEST(TestLoopback, AnInheritedValueOutsideTheRangeIsNotTaken) {
    struct Case {
        const char *value;
        const char *why;
    };
    const Case cases[] = {
        {"127.0.0.31", "127.0.0.x is where fixed addresses live"},
        {"10.1.2.3", "not a loopback address"},
        {"127.1.2.255", "last byte out of range"},
        {"127.255.2.3", "second byte out of range"},
        {"127.1.2.3x", "trailing text"},
        {"127.1.2", "three parts"},
        {"", "empty"},
    };
    for (const Case &c : cases) {
        // Planted afresh in each round, because a pick also leaves its own result in this variable
        // and the next round would otherwise inherit that good value.
        plat_envSet("CORVANE_TEST_LOOPBACK_SELFTEST_BAD", c.value);
        TestLoopback picked;
        ASSERT_TRUE(testLoopback_pick("selftest_bad", 0, 0, &picked)) << c.why << picked.error;
        EXPECT_TRUE(inHandedOutRange(picked.address)) << c.why << ": " << picked.text;
        EXPECT_NE(picked.text, c.value) << c.why;
    }
    plat_envSet("CORVANE_TEST_LOOPBACK_SELFTEST_BAD", "127.9.8.7");
    TestLoopback inherited;
    ASSERT_TRUE(testLoopback_pick("selftest_bad", 4992, 0, &inherited));
    EXPECT_EQ(inherited.text, "127.9.8.7") << "a value in range is the parent's pick";
    EXPECT_EQ(inherited.address, 0x7F090807u);
}

TEST(TestLoopback, AHeldPortIsReportedWithTheSystemsText) {
    TestLoopback picked;
    ASSERT_TRUE(testLoopback_pick("selftest_held", 0, 0, &picked)) << picked.error;
    // Port 0 leaves the choice to the system, so the test depends on no fixed port; the number is
    // read back from the socket.
    PlatUdp *holder = plat_udpBind(picked.address, 0, nullptr);
    ASSERT_NE(holder, nullptr);
    const uint16_t port = plat_udpLocalPort(holder);
    std::string why;
    EXPECT_FALSE(testLoopback_portFree(picked.address, port, false, &why));
    EXPECT_NE(why.find(std::to_string(port)), std::string::npos) << why;
    EXPECT_NE(why.find("UDP"), std::string::npos) << why;
    EXPECT_GT(why.size(),
              std::string("bind UDP " + picked.text + ":" + std::to_string(port) + ": ").size())
        << "with the system's text: " << why;
    plat_udpClose(&holder);
    // The same check passing after the close shows that the holder caused the refusal.
    EXPECT_TRUE(testLoopback_portFree(picked.address, port, false, &why)) << "free again: " << why;
}

TEST(TestScratch, OneFolderOfTheRunInsideTheTestsFolder) {
    const std::string &folder = testScratch_folder();
    ASSERT_FALSE(folder.empty()) << testScratch_error();
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(folder, ec)) << folder;
    // rfind with position 0 tries only the start of the string, so 0 means the folder begins with
    // this prefix and npos that it does not.
    EXPECT_EQ(folder.rfind(std::string(CORVANE_TEST_TMPDIR) + "/run-", 0), 0u) << folder;
    // Compares addresses, not text: both calls must refer to the one stored string.
    EXPECT_EQ(&testScratch_folder(), &folder) << "later calls return the same folder";
    const char *shared = getenv("CORVANE_TEST_SCRATCH");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(folder, shared) << "a re-run child finds the folder in the environment";
    EXPECT_EQ(testScratch_error(), "");
}

} // namespace
