// Crash consistency: the swap and the repair end abruptly at every Platform call (just before and
// just after it), and both recoveries must restore exactly one whole version from what is left.
#include "tests/updater/swap/crash_child_end.h"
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

// Process starts are cheap on POSIX: every point gets its own crashed child there. Under Wine
// each costs a few tenths of a second, so a point whose disk state equals the one before it (a
// crash just after one call and just before the next with nothing written in between) is
// covered by that point's child.
#ifdef _WIN32
constexpr bool kChildForEveryPoint = false;
#else
constexpr bool kChildForEveryPoint = true;
#endif

struct Coverage {
    long points = 0;   // crash points enumerated and checked
    long children = 0; // of which crashed in a child of their own
};

// Enumerates every hook point of the scenarios' runs.
Coverage enumerateCrashPoints(const std::vector<std::string> &scenarios) {
    Coverage coverage;
    for (const std::string &scenario : scenarios) {
        const fs::path root = test::freshFolder("crash-" + scenario);
        std::vector<test::CrashPoint> points;
        test::prepareScenario(scenario, root);
        const long count = test::runScenario({scenario, root, 0}, &points);
        EXPECT_GT(count, 0) << scenario;
        bool lastPassed = false;
        for (long point = 1; point <= count; ++point) {
            const std::string label =
                scenario + " point " + std::to_string(point) + " (" + points[point - 1].label + ")";
            if (!kChildForEveryPoint && point > 1 && lastPassed &&
                points[point - 1].disk == points[point - 2].disk) {
                ++coverage.points;
                continue;
            }
            test::prepareScenario(scenario, root);
            const test::ChildEnd end = test::runCrashChildReported({scenario, root, point});
            const test::ChildVerdict verdict = test::judgeChildEnd(end, point);
            // A lost exit code is not the swap's fault: the report shows the child died there.
            if (verdict == test::ChildVerdict::CrashedThereCodeLost) {
                std::printf("%s: %s\n", label.c_str(), test::describeChildEnd(end, point).c_str());
            }
            const bool crashedThere = verdict == test::ChildVerdict::CrashedThere ||
                                      verdict == test::ChildVerdict::CrashedThereCodeLost;
            EXPECT_TRUE(crashedThere) << label << ": " << test::describeChildEnd(end, point);
            const std::string problems =
                crashedThere ? test::checkRecoveryBothWays(root) + test::checkUserData(root)
                             : "no crash";
            EXPECT_EQ(problems, "") << label;
            lastPassed = problems.empty();
            coverage.points += lastPassed;
            coverage.children += lastPassed;
        }
    }
    return coverage;
}

TEST(Crash, EveryPointOfTheSwapIsRecoveredBothWays) {
    const Coverage covered = enumerateCrashPoints(test::swapScenarios());
    std::printf("swap crash points covered: %ld (%ld crashed in a child of their own)\n",
                covered.points, covered.children);
}

TEST(Crash, EveryPointOfTheRepairIsRecoveredByTheNextRepair) {
    const Coverage covered = enumerateCrashPoints(test::repairScenarios());
    std::printf("repair crash points covered: %ld (%ld crashed in a child of their own)\n",
                covered.points, covered.children);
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
