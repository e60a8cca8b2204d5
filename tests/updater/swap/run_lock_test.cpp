// One run at a time: a second update or a logon repair that starts while a swap runs waits for the
// run lock and, when it stays held, stops with nothing touched. The races are driven by the fake
// Platform: the second run starts inside the first one's self-test, at one exact instant.
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"
#include "updater/swap/repair.h"
#include "updater/swap/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::describeTree;
using test::FakeWorld;
using test::readFile;

// Compares only the start of each line, so callers can leave out a variable ending. An empty log
// gives false.
bool logHas(const FakeWorld &world, const std::string &start) {
    return std::any_of(world.log.begin(), world.log.end(),
                       [&](const std::string &line) { return line.starts_with(start); });
}

// This is the complete line, because the test compares it with the first log entry for equality.
// "process 100" is the name under which the first run holds the lock, not the name of the waiting
// run.
const char *const kHeldByFirst =
    "another updater run holds the install (process 100); waiting up to 120000 ms for it to end";
const char *const kGaveUp = "the other updater run (process 100) still holds the install after "
                            "120000 ms; nothing was changed";

// What the second run saw and did while the first was in its self-test.
struct SecondRun {
    // Set by the hook before the second run starts. It keeps the hook from starting another one,
    // and afterwards proves that the race took place at all.
    bool ran = false;
    // Starts as a value the test does not expect, so an outcome that was never stored cannot pass
    // for NotPossible. The quiet flag below starts as false for the same reason.
    Outcome outcome = Outcome::Updated; // for a second update
    bool quiet = false;                 // for a repair
    FakeWorld world;
    std::string journalMeanwhile; // the first run's journal right after the second ended
    std::string installMeanwhile;
};

struct RaceCase {
    const char *why;
    bool repair;          // the second run is the logon repair (else a second update)
    bool sameStateFolder; // the second run uses the first one's state folder
};

// The second run is nested: it is called from the first run's self-test hook and returns before
// that self-test goes on. No threads are needed, and the second run meets the first at the same
// point each time.
TEST(RunLock, ASecondRunDuringTheSelfTestWaitsThenStopsWithNothingTouched) {
    const RaceCase cases[] = {
        {"a second update of the same install", false, true},
        {"a second update of the same install with its own state folder", false, false},
        {"the logon repair", true, true},
    };
    for (const RaceCase &c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path root = test::freshFolder("run-lock-race");
        const UpdateJob first = test::makeJob(root);
        test::prepareSwap(first);
        UpdateJob second = first;
        second.staged = root / "Download" / "Radio-3.0";
        second.version = "3.0";
        // With a separate state folder the second run does not share the first one's journal, so
        // only a lock tied to the install itself can stop it. This row expects the same waiting as
        // the others.
        if (!c.sameStateFolder) {
            second.stateDir = root / "Other State";
        }
        // The staged tree of 3.0 has the same content as that of 2.0, so describeTree calls both
        // "new". Finding it still in its own folder at the end shows that it was not moved.
        test::writeTree(second.staged, test::newTree());

        FakeWorld world;
        SecondRun run;
        run.world.runLock = world.runLock; // one lock, as the system has one per install
        // A name other than the first run's makes the log show whose lock is meant: the second run
        // has to report process 100, the holder, and not itself.
        run.world.runName = "process 200";
        const SwapPaths paths = swapPathsFor(first);
        world.onSelfTestStart = [&] {
            // A further self-test start must not launch another second run, which would add to the
            // counters and log checked below.
            if (run.ran) {
                return;
            }
            run.ran = true;
            if (c.repair) {
                UpdateJob repairJob;
                // Only the state folder is given, and readRepairPlan has to supply the rest from
                // the plan stored there. Without the install from that plan the repair could not
                // ask for the same lock.
                repairJob.stateDir = first.stateDir;
                // Inside a lambda ASSERT_TRUE returns only from the lambda, so after a failure the
                // first swap still runs to its end.
                ASSERT_TRUE(readRepairPlan(repairJob)) << "the first run armed the repair";
                Platform platform = test::makeFakePlatform(run.world, repairJob);
                run.quiet = runRepair(repairJob, platform);
            } else {
                Platform platform = test::makeFakePlatform(run.world, second);
                run.outcome = runSwap(second, platform);
            }
            // Has to be read here, while the first run is still in its self-test, because that run
            // removes its journal when it finishes.
            run.journalMeanwhile = readFile(paths.journal);
            run.installMeanwhile = describeTree(first.install);
        };
        Platform platform = test::makeFakePlatform(world, first);
        EXPECT_EQ(runSwap(first, platform), Outcome::Updated);
        ASSERT_TRUE(run.ran);

        // The second run waited the whole limit on its own clock, then left everything alone.
        EXPECT_EQ(run.world.log.front(), kHeldByFirst);
        EXPECT_TRUE(logHas(run.world, kGaveUp));
        // Each world has its own clock, starting at TimePoint{}. The two minutes pass only on the
        // second run's clock, so the test does not really wait.
        EXPECT_EQ(run.world.clock - TimePoint{}, std::chrono::milliseconds(120000));
        // One attempt at once and then one every 250 ms up to the limit: 1 + 480 = 481.
        EXPECT_EQ(run.world.lockAttempts, 1 + 120000 / 250);
        EXPECT_TRUE(run.world.journalWrites.empty());
        EXPECT_TRUE(run.world.launches.empty());
        EXPECT_TRUE(run.world.waits.empty()) << "it did not even wait for a client";
        // Disarming here would take away the logon repair that the first run still relies on
        // should it die during its self-test.
        EXPECT_EQ(run.world.disarms, 0);
        EXPECT_TRUE(run.journalMeanwhile.starts_with("selftest 2.0")) << run.journalMeanwhile;
        EXPECT_EQ(run.installMeanwhile, "new") << "the first run's new install stayed in place";
        if (c.repair) {
            EXPECT_TRUE(run.quiet) << "postponed, no message box";
            EXPECT_EQ(run.world.arms, 1) << "the logon entry is set again for the next logon";
            EXPECT_TRUE(logHas(run.world, "the repair waits for the next logon"));
        } else {
            EXPECT_EQ(run.outcome, Outcome::NotPossible);
            // An update that never got the lock must not arm a repair, since it has changed
            // nothing that would need one.
            EXPECT_EQ(run.world.arms, 0);
            EXPECT_EQ(run.world.log.back(), "outcome: NotPossible 3.0");
            EXPECT_EQ(describeTree(second.staged), "new") << "its staged tree was not touched";
        }

        // The first run finished as if alone.
        EXPECT_EQ(describeTree(first.install), "new");
        EXPECT_EQ(describeTree(paths.previousTree), "old");
        EXPECT_EQ(readFile(paths.result), "Updated 2.0\n");
        EXPECT_FALSE(test::present(paths.journal));
        EXPECT_FALSE(test::present(repairPlanPath(first.stateDir)));
        // In the repair row the second run has armed the logon entry again, so this also shows
        // that the first run clears the entry at its end, whoever set it last.
        EXPECT_FALSE(test::present(test::armMarkerFor(first)));
        EXPECT_EQ(world.runLock->holder, "") << "released at the end of the run";
    }
}

// Here the lock is busy for a fixed number of attempts instead of being held by a real second run,
// so the exact limit can be tested for an update and for a repair.
TEST(RunLock, TheWaitPollsEveryQuarterSecondAndGoesOnOnceTheLockIsFree) {
    struct Case {
        const char *why;
        bool repair;
        int busy; // attempts that find it held
        bool goesOn;
    };
    // The third row is the boundary: 120000 / 250 = 480 attempts fail and the 481st, made when the
    // limit is reached, still gets the lock. One million lies far beyond the limit and stands for
    // a lock that is never released.
    const Case cases[] = {
        {"free at once", false, 0, true},
        {"free after three attempts", false, 3, true},
        {"free at the last attempt", false, 120000 / 250, true},
        {"never free", false, 1000000, false},
        {"free after three attempts (repair)", true, 3, true},
        {"never free (repair)", true, 1000000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path root = test::freshFolder("run-lock-wait");
        UpdateJob job = test::makeJob(root);
        test::prepareSwap(job);
        const SwapPaths paths = swapPathsFor(job);
        if (c.repair) {
            // What a swap that died during its self-test leaves, armed.
            fs::rename(job.install, paths.previousTree);
            // Together with the rename before it this repeats the swap's own moves. The order is
            // fixed, as the install path must be free before the staged tree can take it.
            fs::rename(job.staged, job.install);
            test::writeFile(paths.journal, "selftest 2.0");
            test::writeFile(repairPlanPath(job.stateDir), repairPlanText(job.install, "2.0"));
            test::writeFile(test::armMarkerFor(job), "armed");
        }
        FakeWorld world;
        world.lockBusyAttempts = c.busy;
        Platform platform = test::makeFakePlatform(world, job);
        const TimePoint start = world.clock;
        bool ended = false;
        if (c.repair) {
            ended = runRepair(job, platform);
            EXPECT_TRUE(ended) << "a repair that must wait ends quietly";
            // A repair that gets the lock brings the old version back, while one that gives up
            // leaves the new one in place. Both end quietly, so the folder and the journal have to
            // show which it was.
            EXPECT_EQ(describeTree(job.install), c.goesOn ? "old" : "new");
            EXPECT_EQ(test::present(paths.journal), !c.goesOn);
            EXPECT_EQ(test::present(test::armMarkerFor(job)), !c.goesOn)
                << "armed while work remains";
        } else {
            const Outcome outcome = runSwap(job, platform);
            EXPECT_EQ(outcome, c.goesOn ? Outcome::Updated : Outcome::NotPossible);
            EXPECT_EQ(describeTree(job.install), c.goesOn ? "new" : "old");
            EXPECT_EQ(test::present(paths.result), c.goesOn) << "a run that gave up writes nothing";
            // The wait for the old client comes after the lock, so a run that gives up never asks
            // for it.
            EXPECT_EQ(world.waits.size(), c.goesOn ? 1u : 0u);
        }
        // Busy attempts plus the one that succeeds, limited by the wait: 3 gives 4, while both 480
        // and 1000000 give 481.
        const int attempts = std::min(c.busy, 120000 / 250) + 1;
        EXPECT_EQ(world.lockAttempts, attempts);
        // A lock that is free at once causes no waiting message, so the first log line is checked
        // only when there was something to wait for.
        if (c.busy > 0) {
            EXPECT_EQ(world.log.front(), "another updater run holds the install (process 4242); "
                                         "waiting up to 120000 ms for it to end");
            EXPECT_TRUE(logHas(world, c.goesOn ? "the other updater run has ended; going on"
                                               : "the other updater run (process 4242) still "
                                                 "holds the install after 120000 ms"));
        }
        if (!c.goesOn) {
            EXPECT_EQ(world.clock - start, std::chrono::milliseconds(120000));
        } else if (!c.repair) {
            // A lower bound only, because the swap's later steps may move the fake clock as well.
            // Three busy attempts need at least 750 ms. A run that gave up did nothing else, so
            // its time is compared exactly.
            EXPECT_GE(world.clock - start, std::chrono::milliseconds(250 * c.busy));
        }
        EXPECT_EQ(world.runLock->holder, "");
    }
}

// Samples the lock's holder at each wait for the client and at each log line. A lock taken too
// late or released before the last line would show up as a different entry in the list.
TEST(RunLock, HeldFromBeforeTheWaitForTheOldClientToTheLastLine) {
    const fs::path root = test::freshFolder("run-lock-held");
    const UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    FakeWorld world;
    std::vector<std::string> holders;
    Platform platform = test::makeFakePlatform(world, job);
    // The original operation is copied before the member is replaced. A reference would lead to
    // the wrapper itself, which would then call itself without end. The log wrapper below needs
    // its copy for the same reason.
    const auto wait = platform.waitForOldClient;
    platform.waitForOldClient = [&](Milliseconds limit) {
        holders.push_back(world.runLock->holder);
        return wait(limit);
    };
    const auto log = platform.log;
    platform.log = [&](const std::string &line) {
        holders.push_back(world.runLock->holder);
        log(line);
    };
    EXPECT_EQ(runSwap(job, platform), Outcome::Updated);
    // The comparison below builds a list as long as the one recorded, so it would also hold for an
    // empty list. This check makes sure that something was recorded.
    ASSERT_FALSE(holders.empty());
    EXPECT_EQ(holders, std::vector<std::string>(holders.size(), "process 100"));
    EXPECT_EQ(world.runLock->holder, "");
}

} // namespace
} // namespace CorvaneSDR::updater
