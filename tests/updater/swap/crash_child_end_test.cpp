// How a crash child's ending is judged: its exit code and its report line, so a lost exit code is
// told apart from a child that died at the wrong point, finished, or never started.
#include "tests/updater/swap/crash_child_end.h"
#include "tests/updater/swap/crash_harness.h"
#include "tests/updater/swap/trees.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::ChildEnd;
using test::ChildVerdict;

// The process that the real-child case below starts (Windows: the test program itself).
TEST(CrashChild, Run) {
    test::CrashOrder order;
    if (!test::crashOrderFromEnvironment(order)) {
        GTEST_SKIP() << "runs only as the child of a crash test";
    }
    test::executeCrashOrder(order);
}

TEST(CrashChildEnd, VerdictFromExitCodeAndReport) {
    struct Case {
        ChildEnd end;
        long point;
        ChildVerdict expected;
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {{"", 86, "crashed at point 19\n"},        19, ChildVerdict::CrashedThere,         "code and report agree"},
        {{"", -1, "crashed at point 19\n"},        19, ChildVerdict::CrashedThereCodeLost, "the code was lost on the way"},
        {{"", 0, "crashed at point 19\n"},         19, ChildVerdict::CrashedThereCodeLost, "a code of 0 with a crash report"},
        {{"", 86, "crashed at point 18\n"},        19, ChildVerdict::CrashedElsewhere,     "an earlier point"},
        {{"", 86, "crashed at point 190\n"},       19, ChildVerdict::CrashedElsewhere,     "a number that only starts alike"},
        {{"", 0, "finished after 18 points\n"},    19, ChildVerdict::Finished,             "fewer points than ordered"},
        {{"", 86, ""},                             19, ChildVerdict::NoReport,             "the code alone proves nothing"},
        {{"", -1, ""},                             19, ChildVerdict::NoReport,             "killed before any point"},
        {{"", 86, "crashed at"},                   19, ChildVerdict::NoReport,             "a cut report"},
        {{"CreateProcessW failed", -1, ""},        19, ChildVerdict::NotStarted,           "no child ran"},
        {{"CreateProcessW failed", -1, "crashed at point 19\n"}, 19, ChildVerdict::NotStarted, "a report left by an earlier child"},
    };
    // clang-format on
    for (const Case &c : cases) {
        EXPECT_EQ(test::judgeChildEnd(c.end, c.point), c.expected)
            << c.why << ": " << test::describeChildEnd(c.end, c.point);
    }
}

// Real children: one ordered to crash at the first point, one at a point the run never reaches.
TEST(CrashChildEnd, ARealChildReportsHowItEnded) {
    const fs::path root = test::freshFolder("child-end");
    test::prepareScenario("update", root);
    const long points = test::runScenario({"update", root, 0});
    ASSERT_GT(points, 1);
    struct Case {
        long point;
        ChildVerdict expected;
        std::string report;
    };
    const Case cases[] = {
        {1, ChildVerdict::CrashedThere, test::crashReportLine(1) + "\n"},
        {points + 1, ChildVerdict::Finished, test::finishedReportLine(points) + "\n"},
    };
    for (const Case &c : cases) {
        test::prepareScenario("update", root);
        const ChildEnd end = test::runCrashChildReported({"update", root, c.point});
        EXPECT_EQ(test::judgeChildEnd(end, c.point), c.expected)
            << test::describeChildEnd(end, c.point);
        EXPECT_EQ(end.report, c.report) << "point " << c.point;
        EXPECT_EQ(end.exitCode, c.expected == ChildVerdict::CrashedThere ? test::kCrashExitCode
                                                                         : test::kFinishedExitCode)
            << "point " << c.point;
    }
}

} // namespace
} // namespace CorvaneSDR::updater
