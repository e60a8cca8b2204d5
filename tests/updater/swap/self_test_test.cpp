// Self-test handshake: the verdicts for every kind of client behaviour, against the scripted
// client and against the stand-in client program.
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/trees.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/self_test.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::FakeClient;
using test::FakeWorld;

// Runs runSelfTest against a scripted client on a simulated clock and checks the verdict together
// with its traces: log, terminations, elapsed time and launch command. Each case gets its own
// folder, job, FakeWorld and Platform, and the world records what the code under test did through
// the platform. The other two tests put a report at paths.selfTestReport before the run, because a
// report left from an earlier attempt could otherwise be taken for the client's own.
TEST(SelfTest, VerdictsOfTheScriptedClient) {
    struct Case {
        FakeClient client;
        int pollsUntilExit;
        bool passes;
        std::string log; // the one log line expected ("" for none)
        bool terminated;
        Milliseconds waited; // time spent polling
        const char *why;
    };
    // The numbers follow from the 100 ms poll: 7 polls until exit make 700 ms, and the 60000 ms
    // deadline is 600 polls, so 601 lies just past it. A correct report alone is not enough, as
    // PassHang shows: the client must also have exited in time.
    const Case cases[] = {
        {FakeClient::Pass, 0, true, "", false, 0, "report equals the version"},
        {FakeClient::PassCrLf, 0, true, "", false, 0, "trailing CR LF is ignored"},
        {FakeClient::Pass, 7, true, "", false, 700, "exits after a while, polled every 100 ms"},
        {FakeClient::Wrong, 0, false, "self-test exited without reporting 2.0", true, 0,
         "another version: what it started is ended"},
        {FakeClient::Silent, 0, false, "self-test exited without reporting 2.0", true, 0,
         "no report: what it started is ended"},
        {FakeClient::SilentLeavesChild, 0, false, "self-test exited without reporting 2.0", true, 0,
         "a child left behind is ended with it"},
        {FakeClient::Hang, 0, false, "self-test did not finish in time; stopping it", true, 60000,
         "never exits"},
        {FakeClient::PassHang, 0, false, "self-test did not finish in time; stopping it", true,
         60000, "correct report but still running at the deadline"},
        {FakeClient::Pass, 601, false, "self-test did not finish in time; stopping it", true, 60000,
         "exits only after the deadline"},
        {FakeClient::NoStart, 0, false, "self-test could not be started", false, 0,
         "launch fails: no wait"},
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("selftest-verdict");
        UpdateJob job = test::makeJob(root);
        // Only the install folder is filled, with the new tree, because the self-test runs the
        // client that is already in place.
        test::writeTree(job.install, test::newTree());
        FakeWorld world;
        world.client = c.client;
        world.pollsUntilExit = c.pollsUntilExit;
        Platform platform = test::makeFakePlatform(world, job);
        const SwapPaths paths = swapPathsFor(job);
        const TimePoint start = world.clock;

        EXPECT_EQ(runSelfTest(job, platform, paths), c.passes) << c.why;
        // The whole log is compared, so an unexpected extra line fails too. An empty expectation
        // must become an empty vector, not a vector holding one empty string.
        EXPECT_EQ(world.log,
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
            << c.why;
        EXPECT_EQ(world.terminations, c.terminated ? 1 : 0) << c.why;
        // A process that still held the install open would block the folder renames of a rollback.
        EXPECT_FALSE(world.leftoverHoldsInstall) << c.why;
        EXPECT_EQ(world.clock - start, std::chrono::milliseconds(c.waited)) << c.why;
        // A launch that fails is recorded as well, so NoStart also has one entry. The assertion
        // guards the index below.
        ASSERT_EQ(world.launches.size(), 1u) << c.why;
        const std::vector<std::string> launch = {
            utf8Of(installFolderOf(job.install) / "CorvaneSDR.exe"), "--update-selftest",
            utf8Of(paths.selfTestReport)};
        EXPECT_EQ(world.launches[0], launch) << c.why;
    }
}

// The old report holds the very version the job expects. If it were still there when the silent
// client exits, the self-test would pass without any proof from the new client.
TEST(SelfTest, AStaleReportIsRemovedBeforeTheLaunch) {
    const fs::path root = test::freshFolder("selftest-stale");
    UpdateJob job = test::makeJob(root);
    test::writeTree(job.install, test::newTree());
    const SwapPaths paths = swapPathsFor(job);
    test::writeFile(paths.selfTestReport, "2.0");
    FakeWorld world;
    world.client = FakeClient::Silent;
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_FALSE(runSelfTest(job, platform, paths));
    // The silent client writes nothing, so a report found here could only be the old one.
    EXPECT_FALSE(test::present(paths.selfTestReport));
}

TEST(SelfTest, AReportThatSurvivesItsRemovalFailsTheSelfTest) {
    // The report of an earlier attempt is held open without delete sharing: it is still there
    // after its removal, and a client that writes nothing must not pass on it.
    struct Case {
        FakeClient client;
        bool survives;
        bool passes;
        const char *why;
    };
    const Case cases[] = {
        {FakeClient::Silent, true, false, "a silent client on a report that survived"},
        {FakeClient::Pass, true, false, "not started at all: its report could not be told apart"},
        {FakeClient::Silent, false, false, "removed: the silent client fails as always"},
        {FakeClient::Pass, false, true, "removed: the client's own report passes"},
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("selftest-survivor");
        UpdateJob job = test::makeJob(root);
        test::writeTree(job.install, test::newTree());
        const SwapPaths paths = swapPathsFor(job);
        test::writeFile(paths.selfTestReport, "2.0");
        FakeWorld world;
        world.client = c.client;
        Platform platform = test::makeFakePlatform(world, job);
        // The removal does not take: the file is there again right after it.
        setStepObserver([&](const char *step) {
            // The presence check makes the observer act only once the report is really gone, so
            // the removal of some other file does not rewrite it.
            if (c.survives && std::string(step) == "removed file" &&
                !test::present(paths.selfTestReport)) {
                test::writeFile(paths.selfTestReport, "2.0");
            }
        });
        const bool passed = runSelfTest(job, platform, paths);
        // The observer holds references to locals of this loop pass and stays registered after the
        // call, so it must be cleared before they go out of scope.
        setStepObserver(nullptr);
        EXPECT_EQ(passed, c.passes) << c.why;
        // With a surviving report the client is not launched at all, so even a client that would
        // pass cannot turn the verdict.
        EXPECT_EQ(world.launches.empty(), c.survives) << c.why;
        const bool logged =
            !world.log.empty() && world.log.front() == "the self-test report " +
                                                           utf8Of(paths.selfTestReport) +
                                                           " of an earlier attempt could not be "
                                                           "removed; the self-test fails";
        EXPECT_EQ(logged, c.survives) << c.why;
    }
}

} // namespace
} // namespace CorvaneSDR::updater
