// Swap procedure: every way a swap can end, with what it leaves on disk, in the result file, in the
// journal and arming, in the log, and whether it restarts the client.
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/state_files.h"
#include "updater/swap/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::describeTree;
using test::FakeClient;
using test::FakeWorld;
using test::readFile;

// Runs runSwap on real folders with a fake Platform that scripts the client, the clock, rename
// errors and journal failures, then checks folders, result, journal, arming, log and launches. The
// cases follow the order of a swap: wait for the old client, check, write the placing line, arm,
// put the staged tree beside the install, then rename the install away and the new tree in, and
// self-test. Up to the swap-1 line a failure ends as NotPossible; after that the old install is
// put back, and where that fails the outcome is Broken and the journal stays for the repair. A
// setup changes the FakeWorld and the job before the Platform is made from them.
std::error_code crossDevice() {
    return std::make_error_code(std::errc::cross_device_link);
}
// Plays a folder that something holds open. On the staged tree it must be kept apart from
// crossDevice: only the latter makes the swap fall back to a copy.
std::error_code busy() {
    return std::make_error_code(std::errc::permission_denied);
}

// One ending of a swap: how to provoke it and what must be found afterwards. The tree fields hold
// the words of describeTree, such as "old", "new", "missing" or "mixed (...)" with the files
// listed.
struct SwapCase {
    const char *why;
    std::function<void(FakeWorld &, UpdateJob &)> setup; // before the swap; the trees are there
    Outcome outcome;
    std::string install;  // describeTree of the install folder afterwards
    std::string previous; // ... of the previous tree
    std::string failed;   // ... of the failed tree
    bool newTreeLeft;     // the new tree still beside the install
    bool journalLeft;     // the journal (and with it the arming) stays
    bool restarted;       // the client was started again (every case asks for it)
    // Matched as the beginning of a log line, so that entries may stop before a path or a system
    // message.
    std::string logLine;  // a line the log must contain ("" for none)
};

// Each entry breaks one step and leaves the rest working, so its fields show how far the swap got.
// The case where the old client stays is the one ending with an intact old install and no restart,
// because that client is still running.
const SwapCase kSwapCases[] = {
    {"the self-test passes", nullptr, Outcome::Updated, "new", "old", "missing", false, false, true,
     ""},
    {"the self-test client reports nothing",
     [](FakeWorld &w, UpdateJob &) { w.client = FakeClient::Silent; }, Outcome::RolledBack, "old",
     "missing", "new", false, false, true, "self-test exited without reporting 2.0"},
    {"the self-test client leaves a child that holds the install open",
     [](FakeWorld &w, UpdateJob &) { w.client = FakeClient::SilentLeavesChild; },
     Outcome::RolledBack, "old", "missing", "new", false, false, true,
     "self-test exited without reporting 2.0"},
    {"the self-test client cannot start",
     [](FakeWorld &w, UpdateJob &) { w.client = FakeClient::NoStart; }, Outcome::RolledBack, "old",
     "missing", "new", false, false, true, "self-test could not be started"},
    {"the old client does not go away", [](FakeWorld &w, UpdateJob &) { w.oldClientGone = false; },
     Outcome::OldStillRunning, "old", "missing", "missing", false, false, false, ""},
    {"the install has no client executable",
     [](FakeWorld &, UpdateJob &j) { fs::remove(j.install / "CorvaneSDR.exe"); },
     Outcome::NotPossible,
     "mixed (Assets/icon.txt=icon 1.0, docs/readme.txt=readme 1.0, lib/only-old.txt=dropped by "
     "2.0, "
     "lib/shared.dll=old shared library, version.txt=1.0)",
     "missing", "missing", false, false, true, "pre-flight checks failed; nothing was changed"},
    {"the staged tree has no client executable",
     [](FakeWorld &, UpdateJob &j) { fs::remove(j.staged / "CorvaneSDR.exe"); },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true,
     "pre-flight checks failed; nothing was changed"},
    {"the staged tree is missing", [](FakeWorld &, UpdateJob &j) { fs::remove_all(j.staged); },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true,
     "pre-flight checks failed; nothing was changed"},
    {"a new tree is left from elsewhere (no journal)",
     [](FakeWorld &, UpdateJob &j) {
         // Without a journal there is no sign that an earlier swap made this folder, so the swap
         // refuses and leaves it alone, which is why newTreeLeft is true here.
         test::writeTree(siblingOf(j.install, ".new"), {{"x", "y"}});
     },
     Outcome::NotPossible, "old", "missing", "missing", true, false, true,
     "pre-flight checks failed; nothing was changed"},
    {"the placing journal cannot be written",
     [](FakeWorld &w, UpdateJob &) {
         // Matching on the step word fails this one write and lets the others through.
         w.journalWriteFails = [](const std::string &t) { return t.starts_with("placing"); };
     },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true,
     "could not write the swap journal (placing 2.0 install="},
    {"the repair cannot be armed", [](FakeWorld &w, UpdateJob &) { w.armSucceeds = false; },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true,
     "could not arm the repair; nothing was changed"},
    {"the swap-1 journal cannot be written",
     [](FakeWorld &w, UpdateJob &) {
         // The last point that ends as NotPossible: without the swap-1 line on disk the install
         // folder must not be renamed, since a repair could not tell what had happened.
         w.journalWriteFails = [](const std::string &t) { return t.starts_with("swap-1"); };
     },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true, ""},
    {"the install stays locked for the whole rename limit",
     [](FakeWorld &w, UpdateJob &j) {
         j.renameTimeout = 30000;
         const fs::path install = installFolderOf(j.install);
         // The folder is captured by value because the hook runs during runSwap, long after this
         // setup has returned. Only renames that start at the install fail, so the new tree never
         // gets its turn.
         w.renameError = [install](const fs::path &from, const fs::path &) {
             return from == install ? busy() : std::error_code();
         };
     },
     Outcome::SwapUndone, "old", "missing", "missing", false, false, true, "rename "},
    {"the swap-2 journal cannot be written",
     [](FakeWorld &w, UpdateJob &) {
         // By now the old install lies in the previous tree. It has to come back, hence "old" in
         // the install folder and "missing" for the previous tree.
         w.journalWriteFails = [](const std::string &t) { return t.starts_with("swap-2"); };
     },
     Outcome::SwapUndone, "old", "missing", "missing", false, false, true, ""},
    {"the new tree cannot be renamed into place",
     [](FakeWorld &w, UpdateJob &j) {
         const fs::path newTree = siblingOf(j.install, ".new");
         // Only the move of the new tree fails, so the way back from the previous tree to the
         // install stays open.
         w.renameError = [newTree](const fs::path &from, const fs::path &) {
             return from == newTree ? busy() : std::error_code();
         };
     },
     Outcome::SwapUndone, "old", "missing", "missing", false, false, true, ""},
    {"neither the new tree nor the old one can be renamed into place",
     [](FakeWorld &w, UpdateJob &j) {
         const fs::path install = installFolderOf(j.install);
         // Testing the target blocks both the new tree and the returning old one. The install
         // folder stays missing with both trees beside it, and there is no client left to restart.
         w.renameError = [install](const fs::path &, const fs::path &to) {
             return to == install ? busy() : std::error_code();
         };
     },
     Outcome::Broken, "missing", "old", "missing", true, true, false, ""},
    {"the selftest journal cannot be written",
     [](FakeWorld &w, UpdateJob &) {
         // The new tree is already installed at this point, so it is moved to the failed tree
         // before the old one returns. The outcome is SwapUndone and not RolledBack because no
         // self-test has run.
         w.journalWriteFails = [](const std::string &t) { return t.starts_with("selftest"); };
     },
     Outcome::SwapUndone, "old", "missing", "new", false, false, true, ""},
    {"the self-test fails and the new install cannot be moved aside",
     [](FakeWorld &w, UpdateJob &j) {
         w.client = FakeClient::Wrong;
         const fs::path failed = siblingOf(j.install, ".failed");
         // The new tree cannot leave the install folder, so the old one has no place to return to.
         // The folder does hold a client, but it failed its self-test and is therefore not
         // started.
         w.renameError = [failed](const fs::path &, const fs::path &to) {
             return to == failed ? busy() : std::error_code();
         };
     },
     Outcome::Broken, "new", "old", "missing", false, true, false,
     "self-test exited without reporting 2.0"},
    {"the self-test fails and the old install cannot come back",
     [](FakeWorld &w, UpdateJob &j) {
         w.client = FakeClient::Silent;
         const fs::path previous = siblingOf(j.install, ".previous");
         // The new tree has already been moved to the failed tree when the return of the old one
         // fails, so the install folder ends up missing.
         w.renameError = [previous](const fs::path &from, const fs::path &) {
             return from == previous ? busy() : std::error_code();
         };
     },
     Outcome::Broken, "missing", "old", "new", false, true, false, ""},
    {"an earlier journal cannot be recovered",
     [](FakeWorld &, UpdateJob &j) {
         // This journal stands for an earlier swap to 1.9, and with the install gone and no
         // previous tree there is nothing to recover. The run ends before it arms anything, and
         // the journal stays.
         test::writeFile(j.stateDir / "swap-journal.txt", "swap-1 1.9");
         fs::remove_all(j.install);
     },
     Outcome::Broken, "missing", "missing", "missing", false, true, false,
     "no install and nothing to restore it from"},
    {"the staged tree is on another volume",
     [](FakeWorld &w, UpdateJob &j) {
         const fs::path staged = j.staged;
         // Only the direct rename of the staged tree fails, so the swap copies it beside the
         // install and still ends as Updated.
         w.renameError = [staged](const fs::path &from, const fs::path &) {
             return from == staged ? crossDevice() : std::error_code();
         };
     },
     Outcome::Updated, "new", "old", "missing", false, false, true,
     "staged tree is on another volume ("},
    {"the staged folder is the install folder, spelled with a trailing separator",
     [](FakeWorld &, UpdateJob &j) { j.staged = j.install / ""; }, Outcome::NotPossible, "old",
     "missing", "missing", false, false, true, "the staged folder "},
    {"the staged folder is the install folder, spelled with \"..\"",
     [](FakeWorld &, UpdateJob &j) { j.staged = j.install / ".." / "Radio"; }, Outcome::NotPossible,
     "old", "missing", "missing", false, false, true, "the staged folder "},
    {"the staged folder lies inside the install folder",
     [](FakeWorld &, UpdateJob &j) {
         // The job's own staged folder is removed so that only the nested one is left. The
         // expected line begins with "the staged folder " and not with "pre-flight", which shows
         // that the position of the folders is checked on its own.
         fs::remove_all(j.staged);
         j.staged = j.install / "lib";
     },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true, "the staged folder "},
    {"the install folder lies inside the staged folder",
     [](FakeWorld &, UpdateJob &j) {
         fs::remove_all(j.staged);
         // Moving this staged folder would carry the install away with it, so the reverse nesting
         // is refused as well.
         j.staged = j.install.parent_path();
     },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true, "the install folder "},
    {"the staged tree cannot be moved for another reason",
     [](FakeWorld &w, UpdateJob &j) {
         const fs::path staged = j.staged;
         w.renameError = [staged](const fs::path &from, const fs::path &) {
             // Any error other than a volume boundary must not lead to a copy: the swap gives up
             // while the install is still untouched.
             return from == staged ? busy() : std::error_code();
         };
     },
     Outcome::NotPossible, "old", "missing", "missing", false, false, true,
     "the staged tree could not be moved beside the install: "},
};

// Goes through the table with a fresh folder for each entry and checks the disk first, then the
// arming, the result file, the log and the last launch. The checks use EXPECT with c.why, so one
// wrong ending does not hide the others.
TEST(Swap, EveryEndingLeavesItsStateResultLogAndRestart) {
    for (const SwapCase &c : kSwapCases) {
        const fs::path root = test::freshFolder("swap-case");
        UpdateJob job = test::makeJob(root);
        // The restart is requested for every entry, so a missing one is a decision of the swap and
        // not a lack of a request.
        job.restart = true;
        test::prepareSwap(job);
        FakeWorld world;
        // An entry with nullptr holds an empty std::function, and calling it would throw.
        if (c.setup) {
            c.setup(world, job);
        }
        Platform platform = test::makeFakePlatform(world, job);
        // The paths are taken after the setup, which may have changed the job.
        const SwapPaths paths = swapPathsFor(job);
        const fs::path installExe = installFolderOf(job.install) / "CorvaneSDR.exe";

        EXPECT_EQ(runSwap(job, platform), c.outcome) << c.why;
        EXPECT_EQ(describeTree(job.install), c.install) << c.why;
        EXPECT_EQ(describeTree(paths.previousTree), c.previous) << c.why;
        EXPECT_EQ(describeTree(paths.failedTree), c.failed) << c.why;
        EXPECT_EQ(test::present(paths.newTree), c.newTreeLeft) << c.why;
        EXPECT_EQ(test::present(paths.journal), c.journalLeft) << c.why;
        const bool armed = test::present(test::armMarkerFor(job));
        if (c.outcome == Outcome::Broken) {
            // A Broken ending keeps the arming so that the repair can still run. If the run broke
            // off before arming, arms is 0 and no marker may exist.
            EXPECT_EQ(armed, world.arms > 0) << c.why << ": Broken keeps the arming";
        } else {
            EXPECT_FALSE(armed) << c.why << ": every consistent ending disarms";
            EXPECT_FALSE(test::present(repairPlanPath(job.stateDir))) << c.why;
        }
        const std::string name(outcomeName(c.outcome));
        // The result file carries the same outcome name as the last log line, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(readFile(paths.result), name + " 2.0\n") << c.why;
        ASSERT_FALSE(world.log.empty()) << c.why;
        EXPECT_EQ(world.log.back(), "outcome: " + name + " 2.0") << c.why;
        // An ending that was passed through twice, say by an undo that finishes and a caller that
        // finishes again, would show up as a second outcome line.
        EXPECT_EQ(std::count_if(world.log.begin(), world.log.end(),
                                [](const std::string &l) { return l.starts_with("outcome: "); }),
                  1)
            << c.why << ": exactly one finish";
        if (!c.logLine.empty()) {
            EXPECT_TRUE(std::any_of(world.log.begin(), world.log.end(),
                                    [&](const std::string &l) { return l.starts_with(c.logLine); }))
                << c.why << ": log lacks \"" << c.logLine << "\"";
        }
        // The restart is recognised by a command line that holds the executable alone. The
        // self-test launch carries two more arguments, so it does not count as one.
        const bool restarted =
            !world.launches.empty() &&
            world.launches.back() == std::vector<std::string>{utf8Of(installExe)};
        EXPECT_EQ(restarted, c.restarted) << c.why;
        // The swap waits for the old client exactly once, for 300000 ms or five minutes, and does
        // so even when it is refused afterwards.
        EXPECT_EQ(world.waits, std::vector<Milliseconds>{300000}) << c.why;
    }
}

// Compares the complete log, where the table above looks for one line in it. A new, missing or
// reordered message fails here.
TEST(Swap, LogLinesAreExact) {
    struct Case {
        const char *why;
        std::function<void(FakeWorld &, UpdateJob &)> setup;
        // The expected lines are built from the job because they contain paths that are known only
        // once the test folder exists.
        std::function<std::vector<std::string>(const UpdateJob &)> log;
    };
    const auto p = [](const fs::path &path) { return utf8Of(path); };
    const Case cases[] = {
        {"a passing swap logs only its outcome", nullptr,
         [](const UpdateJob &) { return std::vector<std::string>{"outcome: Updated 2.0"}; }},
        {"a failed self-test", [](FakeWorld &w, UpdateJob &) { w.client = FakeClient::Silent; },
         [](const UpdateJob &) {
             return std::vector<std::string>{"self-test exited without reporting 2.0",
                                             "outcome: RolledBack 2.0"};
         }},
        {"a self-test that hangs", [](FakeWorld &w, UpdateJob &) { w.client = FakeClient::Hang; },
         [](const UpdateJob &) {
             return std::vector<std::string>{"self-test did not finish in time; stopping it",
                                             "outcome: RolledBack 2.0"};
         }},
        {"a locked install",
         [](FakeWorld &w, UpdateJob &j) {
             const fs::path install = installFolderOf(j.install);
             w.renameError = [install](const fs::path &from, const fs::path &) {
                 return from == install ? busy() : std::error_code();
             };
         },
         [p](const UpdateJob &j) {
             // The failed rename is expected once, however often it was tried. The error text
             // comes from the error code itself because its wording depends on the platform.
             return std::vector<std::string>{"rename " + p(installFolderOf(j.install)) + " -> " +
                                                 p(siblingOf(j.install, ".previous")) +
                                                 " failed: " + busy().message(),
                                             "outcome: SwapUndone 2.0"};
         }},
        {"a staged tree on another volume",
         [](FakeWorld &w, UpdateJob &j) {
             const fs::path staged = j.staged;
             w.renameError = [staged](const fs::path &from, const fs::path &) {
                 return from == staged ? crossDevice() : std::error_code();
             };
         },
         [](const UpdateJob &) {
             // The fallback to the copy is logged although the swap succeeds, so the log explains
             // why the update took longer than a rename.
             return std::vector<std::string>{"staged tree is on another volume (" +
                                                 crossDevice().message() +
                                                 "); copying it beside the install",
                                             "outcome: Updated 2.0"};
         }},
        {"a staged tree that cannot move",
         [](FakeWorld &w, UpdateJob &j) {
             const fs::path staged = j.staged;
             w.renameError = [staged](const fs::path &from, const fs::path &) {
                 return from == staged ? busy() : std::error_code();
             };
         },
         [](const UpdateJob &) {
             return std::vector<std::string>{
                 "the staged tree could not be moved beside the install: " + busy().message(),
                 "outcome: NotPossible 2.0"};
         }},
        {"an earlier interrupted swap is recovered first",
         [](FakeWorld &, UpdateJob &j) {
             // The trailing CR LF does not appear in the expected message, so the journal is
             // trimmed before it is logged. An interrupted placing step leaves the old install
             // whole, and the new swap can go on.
             test::writeFile(j.stateDir / "swap-journal.txt", "placing 1.9\r\n");
         },
         [](const UpdateJob &) {
             return std::vector<std::string>{"found a swap journal (placing 1.9); recovering",
                                             "outcome: Updated 2.0"};
         }},
        {"a failed journal write",
         [](FakeWorld &w, UpdateJob &) {
             w.journalWriteFails = [](const std::string &t) { return t.starts_with("swap-2"); };
             // Without an identity the tag has no id field, so the expected line can be written
             // down without asking the platform for a value.
             w.withIdentity = false;
         },
         [](const UpdateJob &j) {
             // The message quotes the full journal line that was lost, install field included.
             return std::vector<std::string>{
                 "could not write the swap journal (swap-2 " +
                     journalTag("2.0", utf8Of(installFolderOf(j.install)), "") + ")",
                 "outcome: SwapUndone 2.0"};
         }},
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("swap-log");
        UpdateJob job = test::makeJob(root);
        test::prepareSwap(job);
        FakeWorld world;
        if (c.setup) {
            c.setup(world, job);
        }
        Platform platform = test::makeFakePlatform(world, job);
        runSwap(job, platform);
        EXPECT_EQ(world.log, c.log(job)) << c.why;
    }
}

// Damages one precondition per case and expects the log to name that check and the path it looked
// at. Removing a whole folder also removes its client, yet a single failure is expected, so the
// folder is checked before the executable and the first failure ends the checks.
TEST(Swap, APreflightFailureNamesTheCheckThatFailed) {
    using Setup = void (*)(const UpdateJob &);
    using Subject = fs::path (*)(const UpdateJob &); // the path the log line names
    struct Case {
        const char *why;
        Setup setup;
        const char *failure;
        // Called after the run to build the expected path, so it must depend on the job alone and
        // not on what is left on disk.
        Subject subject;
    };
    // clang-format off
    const Case cases[] = {
        {"no install folder",
         [](const UpdateJob &j) { fs::remove_all(j.install); },
         "the install folder is not a folder",
         [](const UpdateJob &j) { return installFolderOf(j.install); }},
        {"no client in the install",
         [](const UpdateJob &j) { fs::remove(j.install / "CorvaneSDR.exe"); },
         "the install folder holds no client",
         [](const UpdateJob &j) { return installFolderOf(j.install) / "CorvaneSDR.exe"; }},
        {"no staged folder",
         [](const UpdateJob &j) { fs::remove_all(j.staged); },
         "the staged folder is not a folder",
         [](const UpdateJob &j) { return j.staged; }},
        {"no client in the staged folder",
         [](const UpdateJob &j) { fs::remove(j.staged / "CorvaneSDR.exe"); },
         "the staged folder holds no client",
         [](const UpdateJob &j) { return j.staged / "CorvaneSDR.exe"; }},
        {"a new tree left beside the install",
         [](const UpdateJob &j) { test::writeTree(siblingOf(j.install, ".new"), {{"x", "y"}}); },
         "a new tree already lies beside the install",
         [](const UpdateJob &j) { return siblingOf(j.install, ".new"); }},
        {"the probe file cannot be created (a folder holds its name)",
         [](const UpdateJob &j) { fs::create_directories(siblingOf(j.install, ".write-probe")); },
         "no file can be created beside the install folder",
         [](const UpdateJob &j) { return installFolderOf(j.install); }},
    };
    // clang-format on
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("swap-preflight");
        UpdateJob job = test::makeJob(root);
        test::prepareSwap(job);
        // The damage is done after prepareSwap, which lays out the complete trees.
        c.setup(job);
        FakeWorld world;
        Platform platform = test::makeFakePlatform(world, job);
        EXPECT_EQ(runSwap(job, platform), Outcome::NotPossible) << c.why;
        const std::vector<std::string> expected = {
            "pre-flight check failed: " + std::string(c.failure) + " (" + utf8Of(c.subject(job)) +
                ")",
            "pre-flight checks failed; nothing was changed", "outcome: NotPossible 2.0"};
        // Three lines in this order: the failed check with its path, the summary, the outcome.
        EXPECT_EQ(world.log, expected) << c.why;
        // The checks come before the placing line, so a refused swap leaves no journal that a
        // later run would have to recover.
        EXPECT_EQ(world.journalWrites, std::vector<std::string>{}) << c.why << ": nothing written";
    }
}

// A swap refused for the position of its folders must return before it recovers or clears
// anything. Otherwise its own clean ending would delete the journal that the repair of the earlier
// swap depends on.
TEST(Swap, ARefusedSwapKeepsAnEarlierSwapsJournalForTheRepair) {
    const fs::path root = test::freshFolder("swap-refused");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    // A late step of another version, so a run that treated the journal as its own would be
    // noticed.
    test::writeFile(job.stateDir / "swap-journal.txt", "swap-2 1.9");
    test::writeFile(test::armMarkerFor(job), "armed");
    // Staging the install folder itself triggers the refusal.
    job.staged = job.install;
    FakeWorld world;
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_EQ(runSwap(job, platform), Outcome::NotPossible);
    EXPECT_EQ(readFile(job.stateDir / "swap-journal.txt"), "swap-2 1.9") << "not this run's";
    EXPECT_TRUE(test::present(test::armMarkerFor(job))) << "the logon repair stays armed";
    // Neither count can be negative, so a sum of 0 means that the run neither armed nor disarmed.
    EXPECT_EQ(world.arms + world.disarms, 0);
    EXPECT_EQ(describeTree(job.install), "old");
    EXPECT_EQ(readFile(swapPathsFor(job).result), "NotPossible 2.0\n");
}

// Combines two failures: the volume boundary forces a copy, and then the install cannot be moved.
// The staged original may be deleted only after the install has moved, or the undo would throw
// away both the copy and the download.
TEST(Swap, ACopiedStagedTreeStaysUntilTheInstallHasMoved) {
    const fs::path root = test::freshFolder("swap-copy-kept");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    FakeWorld world;
    const fs::path staged = job.staged;
    const fs::path install = installFolderOf(job.install);
    world.renameError = [staged, install](const fs::path &from, const fs::path &) {
        // The staged tree gets the error that leads to the copy, the install gets the one that
        // ends the swap, and all other renames go through.
        return from == staged ? crossDevice() : from == install ? busy() : std::error_code();
    };
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_EQ(runSwap(job, platform), Outcome::SwapUndone);
    EXPECT_EQ(describeTree(job.install), "old");
    EXPECT_EQ(describeTree(job.staged), "new") << "the download is not lost";
    // The copy beside the install is removed by the undo. If it stayed, the next attempt would be
    // refused because a new tree already lies there.
    EXPECT_FALSE(test::present(siblingOf(job.install, ".new")));
}

// Arming comes before the staged tree is moved, so a failure there costs nothing and the update
// can be tried again with the same download.
TEST(Swap, AFailedArmingLeavesTheStagedTreeWhereItWas) {
    const fs::path root = test::freshFolder("swap-arming");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    FakeWorld world;
    world.armSucceeds = false;
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_EQ(runSwap(job, platform), Outcome::NotPossible);
    EXPECT_EQ(describeTree(job.staged), "new") << "the download is not lost";
    EXPECT_EQ(describeTree(job.install), "old");
    EXPECT_FALSE(test::present(siblingOf(job.install, ".new")));
    // Disarming is called even though arming reported failure, because part of it may have been
    // done already.
    EXPECT_EQ(world.disarms, 1) << "a half-done arming is undone";
}

// waitForOldClient is the one operation the swap requires and the repair does not: the swap
// cannot know that no old client runs, so an empty one throws before anything is touched.
TEST(Swap, AnEmptyOldClientWaitThrowsBeforeAnythingChanges) {
    const fs::path root = test::freshFolder("swap-empty-wait");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    FakeWorld world;
    // Leaves waitForOldClient empty. Calling an empty std::function throws std::bad_function_call,
    // and runSwap lets it through to the caller.
    world.withWait = false;
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_THROW(runSwap(job, platform), std::bad_function_call);
    EXPECT_EQ(describeTree(job.install), "old");
    EXPECT_EQ(describeTree(job.staged), "new");
    // No journal and no arming shows that the wait comes before both.
    EXPECT_FALSE(test::present(swapPathsFor(job).journal));
    EXPECT_EQ(world.arms, 0);
}

// What a swap shows from outside: its outcome and log, and at each folder rename the journal on
// disk and whether the repair plan is there.
struct SwapTrace {
    // Starts as Broken, so a trace that was never filled in cannot pass for a successful swap.
    Outcome outcome = Outcome::Broken;
    std::vector<std::string> log;
    // This vector and the next grow together, one entry for each rename asked of the hook, so
    // equal indexes belong to the same rename.
    std::vector<std::string> journalAtRenames;
    std::vector<bool> planAtRenames;
};

// Runs one complete swap and records its trace. The rename hook serves as a probe: it is called
// before the rename and returns no error, so the rename then takes place as usual.
SwapTrace traceSwap(const std::function<void(FakeWorld &)> &setup) {
    // All traces use the same folder name because the journal lines contain the install path and
    // are compared between runs.
    const fs::path root = test::freshFolder("swap-empty-operation");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    FakeWorld world;
    // Runs before the hook is set, so a setup that set renameError itself would lose it.
    setup(world);
    SwapTrace trace;
    // Captures by reference, which holds because the hook is used only during the runSwap call
    // below, while both objects are alive.
    world.renameError = [&trace, &job](const fs::path &, const fs::path &) {
        trace.journalAtRenames.push_back(readFile(swapPathsFor(job).journal));
        trace.planAtRenames.push_back(test::present(repairPlanPath(job.stateDir)));
        return std::error_code();
    };
    Platform platform = test::makeFakePlatform(world, job);
    trace.outcome = runSwap(job, platform);
    trace.log = world.log;
    // Checked here so that every traced run, with or without the optional operations, is shown to
    // finish and tidy up.
    EXPECT_EQ(describeTree(job.install), "new");
    EXPECT_FALSE(test::present(swapPathsFor(job).journal));
    EXPECT_FALSE(test::present(repairPlanPath(job.stateDir)));
    return trace;
}

// An empty optional operation changes only what that operation does: the swap logs the same
// lines and puts the same journal on disk before every rename as with every operation set.
TEST(Swap, AnEmptyOptionalOperationMeansTheSameAsInTheRepair) {
    // The run with every operation set is the reference for the others, so its own properties are
    // asserted first.
    const SwapTrace full = traceSwap([](FakeWorld &) {});
    ASSERT_EQ(full.outcome, Outcome::Updated);
    // Without any recorded rename the comparisons below would hold for empty vectors and prove
    // nothing; front() needs an entry as well.
    ASSERT_FALSE(full.journalAtRenames.empty());
    EXPECT_NE(full.journalAtRenames.front(), "") << "the journal is on disk before the renames";
    // Compares with a vector of the same length filled with true, meaning that the plan was there
    // at every rename.
    EXPECT_EQ(full.planAtRenames, std::vector<bool>(full.planAtRenames.size(), true))
        << "a set armRepair writes the plan before the renames";

    struct Case {
        const char *why;
        std::function<void(FakeWorld &)> empty;
        bool planWritten; // the repair plan is on disk during the renames
    };
    const Case cases[] = {
        {"no armRepair and disarmRepair: arming counts as done, nothing is armed",
         [](FakeWorld &w) { w.withArming = false; }, false},
        {"no writeFileAtomic: the stream writer puts the same journal on disk",
         [](FakeWorld &w) { w.withAtomicWriter = false; }, true},
    };
    for (const Case &c : cases) {
        // Failures inside traceSwap do not name the case, so the scope adds it to their messages.
        SCOPED_TRACE(c.why);
        const SwapTrace trace = traceSwap(c.empty);
        EXPECT_EQ(trace.outcome, Outcome::Updated);
        EXPECT_EQ(trace.log, full.log);
        EXPECT_EQ(trace.journalAtRenames, full.journalAtRenames);
        // The length comes from the reference run, so a different number of renames fails here
        // too.
        EXPECT_EQ(trace.planAtRenames, std::vector<bool>(full.planAtRenames.size(), c.planWritten));
    }
}

// Checks the journal lines of a whole successful swap, in order, with and without an identity.
TEST(Swap, JournalLinesCarryTheNewExecutablesIdentityWhenThereIsOne) {
    for (const bool withIdentity : {true, false}) {
        const fs::path root = test::freshFolder("swap-identity");
        UpdateJob job = test::makeJob(root);
        test::prepareSwap(job);
        FakeWorld world;
        world.withIdentity = withIdentity;
        Platform platform = test::makeFakePlatform(world, job);
        // Taken before the swap because the staged folder is gone afterwards. It is asked for only
        // when the operation is there, as the world can leave it out.
        const std::string identity =
            withIdentity ? platform.fileIdentity(job.staged / "CorvaneSDR.exe") : "";
        ASSERT_EQ(runSwap(job, platform), Outcome::Updated);
        // Every line names the install it belongs to, before the identity.
        const std::string install = " install=" + utf8Of(installFolderOf(job.install));
        // The identity has to come last, since a reader takes everything after the first " id=" as
        // its value.
        const std::string tag = "2.0" + install + (withIdentity ? " id=" + identity : "");
        // The placing line names the install but no identity, while the three later lines share
        // one tag.
        const std::vector<std::string> expected = {"placing 2.0" + install, "swap-1 " + tag,
                                                   "swap-2 " + tag, "selftest " + tag};
        EXPECT_EQ(world.journalWrites, expected) << (withIdentity ? "identity" : "no identity");
    }
}

// Shows that the rename of a locked install is repeated at a fixed pace up to job.renameTimeout,
// measured on the simulated clock.
TEST(Swap, ALockedInstallIsRetriedEveryQuarterSecondForTheWholeLimit) {
    const fs::path root = test::freshFolder("swap-locked");
    UpdateJob job = test::makeJob(root);
    job.renameTimeout = 30000;
    test::prepareSwap(job);
    FakeWorld world;
    int attempts = 0;
    const fs::path install = installFolderOf(job.install);
    world.renameError = [&](const fs::path &from, const fs::path &) {
        // Adds 1 for a rename that starts at the install and 0 for any other, so the later steps
        // do not disturb the count.
        attempts += from == install;
        return from == install ? busy() : std::error_code();
    };
    Platform platform = test::makeFakePlatform(world, job);
    const TimePoint start = world.clock;
    EXPECT_EQ(runSwap(job, platform), Outcome::SwapUndone);
    // One attempt at once and one after each 250 ms pause: 30000 / 250 = 120 pauses, so 121
    // attempts, the last exactly at the limit.
    EXPECT_EQ(attempts, 1 + 30000 / 250);
    EXPECT_EQ(world.clock - start, std::chrono::milliseconds(30000));
}

// Two swaps run on the same folders. The first stops early and must leave the previous tree of the
// last update alone; the second gets through and replaces it.
TEST(Swap, ThePreviousTreeOfTheLastUpdateSurvivesUntilTheNextSwapRenames) {
    const fs::path root = test::freshFolder("swap-previous");
    UpdateJob job = test::makeJob(root);
    test::prepareSwap(job);
    const fs::path previous = siblingOf(job.install, ".previous");
    // The contents "0.9" mark this tree as the one from the earlier update, different from both
    // the old and the new tree.
    test::writeTree(previous, {{"CorvaneSDR.exe", "0.9"}});
    {
        FakeWorld world;
        // Stops the swap just before the install would be renamed, the last moment at which the
        // former previous tree has to be there still.
        world.journalWriteFails = [](const std::string &t) { return t.starts_with("swap-1"); };
        Platform platform = test::makeFakePlatform(world, job);
        EXPECT_EQ(runSwap(job, platform), Outcome::NotPossible);
        EXPECT_EQ(readFile(previous / "CorvaneSDR.exe"), "0.9") << "swap stopped before step 10";
    }
    // The staged tree is laid out again so that the second run does not depend on what the first
    // one left of it.
    test::writeTree(job.staged, test::newTree());
    FakeWorld world;
    Platform platform = test::makeFakePlatform(world, job);
    EXPECT_EQ(runSwap(job, platform), Outcome::Updated);
    EXPECT_EQ(describeTree(previous), "old") << "replaced by this swap's old install";
}

// Uses a real second volume instead of a scripted error, so the error code of the actual
// filesystem has to be recognised as a volume boundary.
TEST(Swap, AStagedTreeOnAnotherVolumeIsCopiedAndThenRemoved) {
    const fs::path shm = test::otherVolume();
    std::error_code ec;
    // Without a second volume the rename would simply succeed and the copy would never be reached,
    // so the test is skipped.
    if (shm.empty()) {
        GTEST_SKIP() << "no /dev/shm: no second volume to stage on";
    }
    const fs::path root = test::freshFolder("swap-other-volume");
    // This folder lies outside the test's fresh folder, so nothing else clears it; the last line
    // of the test removes it.
    const fs::path stagedRoot =
        shm /
        ("corvane-swap-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    UpdateJob job = test::makeJob(root);
    job.staged = stagedRoot / "Radio-2.0";
    test::prepareSwap(job);
    FakeWorld world;
    Platform platform = test::makeFakePlatform(world, job);
    // Takes the scripted rename out of the Platform, so that the real rename runs and fails by
    // itself.
    platform.renameOverride = nullptr; // the filesystem decides that it is another volume
    const Outcome outcome = runSwap(job, platform);
    // Joined into one text so that a wrong outcome shows the whole log in its message.
    std::string log;
    for (const std::string &line : world.log) {
        log += line + "\n";
    }
    EXPECT_EQ(outcome, Outcome::Updated) << log;
    EXPECT_EQ(describeTree(job.install), "new");
    EXPECT_FALSE(fs::exists(job.staged, ec)) << "the staged tree is removed after the copy";
    // Guards against a false success: if both folders were on one volume, the swap would end as
    // Updated without ever copying.
    EXPECT_TRUE(std::any_of(world.log.begin(), world.log.end(), [](const std::string &l) {
        return l.starts_with("staged tree is on another volume (");
    })) << "the rename across volumes must fail and fall back to the copy";
    // The checks above do not end the test when they fail, so this line is reached and the second
    // volume is left empty.
    fs::remove_all(stagedRoot, ec);
}

// The pre-flight checks judge a staged folder by its executable. If files went before the
// executable, a crash in between would leave a folder that a later swap accepts although parts are
// missing, so the executable has to go first.
TEST(Swap, AStagedTreeBeingRemovedAfterItsCopyNeverLooksComplete) {
    // Many entries beside the executable, so that the directory order is unlikely to put it first.
    const fs::path root = test::freshFolder("swap-staged-removal");
    UpdateJob job = test::makeJob(root);
    test::writeTree(job.install, test::oldTree());
    // Kept as a map after it is written, because the observer needs the full list of files to tell
    // whether the folder is complete.
    test::Tree staged = test::newTree();
    for (int i = 0; i < 24; ++i) {
        staged["extra-" + std::to_string(i) + ".dll"] = "part " + std::to_string(i);
    }
    test::writeTree(job.staged, staged);
    FakeWorld world;
    const fs::path stagedPath = job.staged;
    // Forces the copy, since a staged tree that is renamed is never removed file by file.
    world.renameError = [stagedPath](const fs::path &from, const fs::path &) {
        return from == stagedPath ? crossDevice() : std::error_code();
    };
    Platform platform = test::makeFakePlatform(world, job);
    // At every step of the swap: a staged tree that still holds the executable is complete.
    int incomplete = 0;
    setStepObserver([&](const char *) {
        // Once the executable is gone the folder no longer passes for a staged tree, so missing
        // files do not matter from then on.
        if (!test::present(stagedPath / "CorvaneSDR.exe")) {
            return;
        }
        for (const auto &[relative, contents] : staged) {
            // Adds 1 for every absent file at every step, so the sum stays 0 only if no step saw a
            // partial tree with its executable.
            incomplete += !test::present(stagedPath / relative);
        }
    });
    const Outcome outcome = runSwap(job, platform);
    // Cleared before the locals it refers to are destroyed, as the observer is not tied to this
    // test.
    setStepObserver(nullptr);
    EXPECT_EQ(outcome, Outcome::Updated);
    EXPECT_FALSE(test::present(stagedPath));
    EXPECT_EQ(incomplete, 0) << "a partly removed staged tree still held its executable";
}

} // namespace
} // namespace CorvaneSDR::updater

namespace CorvaneSDR::updater {
namespace {

// Two installs share one state folder, and with it the journal, the repair plan and the arming.
// The second swap has to see from the install field that the journal is not its own and stop;
// recovering or clearing it would take away the first install's way back.
TEST(Swap, AJournalOfAnotherInstallSharingTheStateFolderEndsNotPossibleUntouched) {
    // The first install died after its first rename (install missing, previous tree and new tree
    // beside it), armed. The second install's update must leave all of it alone.
    const fs::path root = test::freshFolder("swap-shared-state");
    const UpdateJob first = test::makeJob(root);
    // Built from the same root, so both jobs get the same state folder; only the install path is
    // changed afterwards.
    UpdateJob second = test::makeJob(root);
    second.install = root / "Apps" / "Radio Two";
    // Lays out the trees of the second job only, so the first install folder stays missing, as it
    // is between the two renames.
    test::prepareSwap(second);
    const SwapPaths firstPaths = swapPathsFor(first);
    test::writeTree(firstPaths.previousTree, test::oldTree());
    test::writeTree(firstPaths.newTree, test::newTree());
    // Written out by hand in the form of a real swap-1 line. The install field inside the tag is
    // what tells the two installs apart.
    const std::string journal =
        "swap-1 " + journalTag("2.0", utf8Of(installFolderOf(first.install)), "id1");
    test::writeFile(firstPaths.journal, journal);
    test::writeFile(repairPlanPath(first.stateDir), repairPlanText(first.install, "2.0"));
    test::writeFile(test::armMarkerFor(first), "armed");

    FakeWorld world;
    Platform platform = test::makeFakePlatform(world, second);
    EXPECT_EQ(runSwap(second, platform), Outcome::NotPossible);
    EXPECT_EQ(readFile(firstPaths.journal), journal) << "the first install's journal stays";
    EXPECT_EQ(describeTree(firstPaths.previousTree), "old");
    EXPECT_EQ(describeTree(firstPaths.newTree), "new");
    // The missing install must not be restored by this run either; that is left to the repair,
    // which is still armed.
    EXPECT_FALSE(test::present(first.install));
    EXPECT_EQ(readFile(repairPlanPath(first.stateDir)), repairPlanText(first.install, "2.0"));
    EXPECT_TRUE(test::present(test::armMarkerFor(first))) << "the first swap stays armed";
    // Disarming on the way out would remove the marker of the first swap, so it must not be called
    // at all.
    EXPECT_EQ(world.disarms, 0);
    EXPECT_EQ(describeTree(second.install), "old");
    EXPECT_EQ(describeTree(second.staged), "new") << "the staged tree was not touched";
    // The refused swap still reports its own ending, so whoever started it learns that nothing was
    // changed.
    EXPECT_EQ(readFile(swapPathsFor(second).result), "NotPossible 2.0\n");
    // Only the beginning is compared because the rest of the line depends on the test folder.
    EXPECT_TRUE(std::any_of(world.log.begin(), world.log.end(), [](const std::string &l) {
        return l.starts_with("the swap journal in the state folder belongs to another install (");
    }));
}

} // namespace
} // namespace CorvaneSDR::updater
