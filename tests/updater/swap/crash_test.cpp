// Crash consistency: the swap and the repair end abruptly at every Platform call (just before and
// just after it), and both recoveries must restore exactly one whole version from what is left.
#include "tests/updater/swap/crash_harness.h"
#include "tests/updater/swap/trees.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::CrashOrder;

// The process that a crash test starts to die (Windows: the test program itself). Skipped in a
// normal run.
TEST(CrashChild, Run) {
    CrashOrder order;
    if (!test::crashOrderFromEnvironment(order)) {
        GTEST_SKIP() << "runs only as the child of a crash test";
    }
    test::executeCrashOrder(order);
}

// Enumerates every hook point of the scenarios' runs; returns how many were covered.
long enumerateCrashPoints(const std::vector<std::string> &scenarios) {
    long covered = 0;
    for (const std::string &scenario : scenarios) {
        const fs::path root = test::freshFolder("crash-" + scenario);
        std::vector<std::string> trace;
        test::prepareScenario(scenario, root);
        const long points = test::runScenario({scenario, root, 0}, &trace);
        EXPECT_GT(points, 0) << scenario;
        for (long point = 1; point <= points; ++point) {
            const std::string label =
                scenario + " point " + std::to_string(point) + " (" + trace[point - 1] + ")";
            test::prepareScenario(scenario, root);
            const int code = test::runCrashChild({scenario, root, point});
            EXPECT_EQ(code, test::kCrashExitCode) << label << ": the child must die there";
            if (code != test::kCrashExitCode) {
                continue;
            }
            EXPECT_EQ(test::checkRecoveryBothWays(root), "") << label;
            ++covered;
        }
    }
    return covered;
}

TEST(Crash, EveryPointOfTheSwapIsRecoveredBothWays) {
    const long covered = enumerateCrashPoints(test::swapScenarios());
    std::printf("swap crash points covered: %ld\n", covered);
}

TEST(Crash, EveryPointOfTheRepairIsRecoveredByTheNextRepair) {
    const long covered = enumerateCrashPoints(test::repairScenarios());
    std::printf("repair crash points covered: %ld\n", covered);
}

TEST(Crash, KilledFromOutsideDuringASlowSelfTest) {
    const fs::path root = test::freshFolder("kill-slow");
    test::prepareScenario("slow-update", root);
    if (test::killChildAfter({"slow-update", root, 0}, 0) < 0) {
        GTEST_SKIP() << "killing a child from outside needs POSIX signals";
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, 500); // the self-test takes 400 ms
    int killed = 0;
    const int runs = 16;
    for (int run = 0; run < runs; ++run) {
        const long after = moment(random);
        test::prepareScenario("slow-update", root);
        const int how = test::killChildAfter({"slow-update", root, 0}, after);
        ASSERT_GE(how, 0) << "seed " << seed << ", kill after " << after << " ms";
        killed += how;
        EXPECT_EQ(test::checkRecoveryBothWays(root), "")
            << "seed " << seed << ", kill after " << after << " ms";
    }
    std::printf("SIGKILL runs: %d, killed mid-run: %d (seed %u)\n", runs, killed, seed);
}

} // namespace
} // namespace CorvaneSDR::updater
