// Whole runs: the CorvaneSDRUpdater program on real trees with the stand-in client, and the swap
// with the default Platform against real processes.
#include "tests/updater/swap/client_trees.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/platform.h"
#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"
#include "updater/swap/self_test.h"
#include "updater/swap/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::Tree;

using test::clientTree;
using test::logLines;
using test::versionFiles;
using test::withClient;
using test::writeClientTree;

// Compares whole lines. Log lines that contain a path varying from run to run are checked by their
// start and end instead.
bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using Install = test::ClientInstall;

// The blank in "State Folder" is deliberate input: the state folder and the report path below it
// must survive as single arguments on their way through the updater to the client.
Install prepareInstall(const std::string &name, const std::string &newMode) {
    return test::prepareClientInstall(name, newMode, "Radio", "State Folder");
}

std::vector<std::string> installArguments(const Install &paths) {
    return {"--protocol",  "1",
            "--wait-pid",  "0",
            "--install",   utf8Of(paths.install),
            "--staged",    utf8Of(paths.staged),
            "--state-dir", utf8Of(paths.stateDir),
            "--version",   "2.0"};
}

#ifdef CORVANE_UPDATER_PROGRAM

// Each mode is one behaviour of the client during its self-test, and the run is judged by
// everything it leaves behind: exit code, result file, both trees, journal, repair plan, logon
// entry and log.
TEST(Program, InstallRunsEndToEnd) {
    struct Case {
        std::string mode;
        int exitCode;
        std::string result;
        bool installed;
        const char *why;
    };
    const Case cases[] = {
        {"pass", 0, "Updated 2.0\n", true, "the self-test passes"},
        {"pass-exit1", 0, "Updated 2.0\n", true, "the exit code is not examined"},
        {"silent", 1, "RolledBack 2.0\n", false, "no report"},
        {"wrong", 1, "RolledBack 2.0\n", false, "a report of another version"},
    };
    for (const Case &c : cases) {
        // The mode is part of the folder name, so the cases do not share a tree.
        const Install paths = prepareInstall("program-" + c.mode, c.mode);
        const int code = test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths), 120000);
        EXPECT_EQ(code, c.exitCode) << c.why;
        const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
        EXPECT_EQ(test::readFile(swap.result), c.result) << c.why;
        // The mode is part of the tree's contents as well. The old tree is expected with "pass" in
        // every case, because only the new version gets the mode under test.
        const Tree oldVersion = withClient(clientTree("1.0", "pass"));
        const Tree newVersion = withClient(clientTree("2.0", c.mode));
        EXPECT_EQ(versionFiles(paths.install), c.installed ? newVersion : oldVersion) << c.why;
        // The version that is not installed must be complete in its own place: the old one in the
        // previous tree after an update, the new one in the failed tree after a rollback.
        EXPECT_EQ(versionFiles(c.installed ? swap.previousTree : swap.failedTree),
                  c.installed ? oldVersion : newVersion)
            << c.why;
        // From here on, the run must have left no intermediate state: a remaining journal, plan or
        // logon entry would announce an unfinished swap to a later repair.
        EXPECT_FALSE(test::present(swap.newTree)) << c.why;
        EXPECT_FALSE(test::present(swap.journal)) << c.why;
        EXPECT_FALSE(test::present(repairPlanPath(paths.stateDir))) << c.why;
        EXPECT_FALSE(test::repairEntryPresent()) << c.why << ": disarmed";
        const std::vector<std::string> log = logLines(paths.stateDir);
        // Must stop the test, because front() and back() of an empty vector are undefined.
        ASSERT_FALSE(log.empty()) << c.why;
        EXPECT_EQ(log.front(), "CorvaneSDRUpdater: installing 2.0") << c.why;
        // The result file ends its line with a newline and the log line here has none. "Updated
        // 2.0\n" loses its last character and gives "outcome: Updated 2.0".
        EXPECT_EQ(log.back(), "outcome: " + c.result.substr(0, c.result.size() - 1)) << c.why;

        // The client ran in the install folder as given, with the report path as one argument
        // although the state folder's name holds a blank.
        const fs::path ranIn = c.installed ? paths.install : swap.failedTree;
        // The client leaves this record in the folder it ran in. After a rollback that folder has
        // been renamed, so the record is read from the failed tree.
        std::istringstream lastRun(test::readFile(ranIn / "last-run.txt"));
        std::string folder, arguments;
        std::getline(lastRun, folder);
        std::getline(lastRun, arguments);
        fs::path ranFolder;
        ASSERT_TRUE(pathFromUtf8(folder, ranFolder)) << c.why;
        // Even after a rollback the recorded folder is the install, because the client ran there
        // before the tree was moved away.
        EXPECT_EQ(ranFolder, paths.install) << c.why;
        // The brackets mark where each argument begins and ends. A report path split at the blank
        // of "State Folder" would appear as two bracketed parts.
        EXPECT_EQ(arguments, "[--update-selftest][" + utf8Of(swap.selfTestReport) + "]") << c.why;
    }
}

TEST(Program, AStagedTreeOnAnotherVolumeIsCopied) {
    const fs::path shm = test::otherVolume();
    std::error_code ec;
    // Skips before any tree is built, so there is nothing to clean up.
    if (shm.empty()) {
        GTEST_SKIP() << "no /dev/shm: no second volume to stage on";
    }
    Install paths = prepareInstall("program-other-volume", "pass");
    const fs::path stagedRoot =
        shm / ("corvane-program-test-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an interrupted run with the same seed may have left; the error code keeps a
    // missing folder from mattering.
    fs::remove_all(stagedRoot, ec);
    // Replaces the staged tree made by prepareInstall, so the new version has to cross from one
    // volume to the other, where a rename is impossible.
    paths.staged = stagedRoot / "Radio 2.0";
    writeClientTree(paths.staged, clientTree("2.0", "pass"));
    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths), 120000), 0);
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    EXPECT_EQ(test::readFile(swap.result), "Updated 2.0\n");
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("2.0", "pass")));
    EXPECT_EQ(versionFiles(swap.previousTree), withClient(clientTree("1.0", "pass")));
    EXPECT_FALSE(test::present(paths.staged)) << "removed after the copy";
    const std::vector<std::string> log = logLines(paths.stateDir);
    // The path in the brackets depends on the seed, so only the fixed text around it is compared.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.starts_with("staged tree is on another volume (") &&
               line.ends_with("); copying it beside the install");
    }));
    fs::remove_all(stagedRoot, ec);
}

TEST(Program, AStateFolderTooLongForTheLogonCommandChangesNothing) {
    const Install base = prepareInstall("program-long", "pass");
    Install paths = base;
    // A name of 150 characters is still valid for a folder, so the folder can be made. Only the
    // command built from it is too long.
    paths.stateDir = base.stateDir.parent_path() / std::string(150, 's');
    std::error_code ec;
    fs::create_directories(paths.stateDir, ec);
    const int code = test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths), 120000);
    EXPECT_EQ(code, 1);
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    // The refusal is still recorded in the long state folder, both as a result and in the log.
    // Arming the repair must come before the first rename; otherwise a failure at this point would
    // leave a half-finished swap that nothing repairs.
    EXPECT_EQ(test::readFile(swap.result), "NotPossible 2.0\n");
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("1.0", "pass")));
    EXPECT_FALSE(test::present(swap.previousTree)) << "nothing was renamed";
    EXPECT_EQ(versionFiles(paths.staged), withClient(clientTree("2.0", "pass")))
        << "the staged tree stays where it was";
    EXPECT_FALSE(test::present(swap.newTree));
    EXPECT_TRUE(
        contains(logLines(paths.stateDir), "could not arm the repair; nothing was changed"));
    EXPECT_FALSE(test::repairEntryPresent());
}

// Three repair runs on the same install, each starting from the state the one before left: without
// a plan, with a plan and a journal, and with a plan alone.
TEST(Program, RepairWithAndWithoutAPlan) {
    const Install paths = prepareInstall("program-repair", "pass");
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    // Neither the install folder nor the version is passed. The repair has to learn both from the
    // plan in the state folder.
    const std::vector<std::string> repair = {"--protocol", "1", "--repair", "--state-dir",
                                             utf8Of(paths.stateDir)};
    // No plan: nothing is touched, the run ends quietly.
    std::error_code ec;
    fs::create_directories(paths.stateDir, ec);
    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, repair, 60000), 0);
    EXPECT_TRUE(
        contains(logLines(paths.stateDir), "CorvaneSDRUpdater: no repair plan; nothing to repair"));
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("1.0", "pass")));

    // What a swap that died during the self-test leaves: new install, old previous tree, journal.
    fs::rename(paths.install, swap.previousTree, ec);
    // Must follow the first rename, which frees the install's name. This also lets the single
    // check of `ec` below cover both steps: had the first failed, the old install would still be
    // in the way and this one would fail as well.
    fs::rename(paths.staged, paths.install, ec);
    ASSERT_FALSE(ec);
    test::writeFile(swap.journal, "selftest 2.0");
    // The plan holds the install folder on its first line and the version on its second.
    test::writeFile(repairPlanPath(paths.stateDir), utf8Of(paths.install) + "\n2.0\n");
    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, repair, 60000), 0);
    // The repair takes the new version out of the install folder and puts the old one back,
    // although the client set up here would pass its self-test. An interrupted self-test is
    // undone, not repeated.
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("1.0", "pass")));
    EXPECT_EQ(versionFiles(swap.failedTree), withClient(clientTree("2.0", "pass")));
    EXPECT_EQ(test::readFile(swap.result), "SwapUndone 2.0\n");
    EXPECT_FALSE(test::present(swap.journal));
    EXPECT_FALSE(test::present(repairPlanPath(paths.stateDir)));
    EXPECT_FALSE(test::repairEntryPresent());
    const std::vector<std::string> log = logLines(paths.stateDir);
    EXPECT_TRUE(contains(log, "CorvaneSDRUpdater: repairing the install after an interrupted "
                              "update to 2.0"));
    EXPECT_TRUE(contains(log, "outcome: SwapUndone 2.0 (repaired)"));

    // A plan without a journal: disarmed, nothing moved.
    test::writeFile(repairPlanPath(paths.stateDir), utf8Of(paths.install) + "\n2.0\n");
    // The failed tree from the second run still exists, yet without a journal no swap counts as
    // interrupted. The plan is removed and the install stays at 1.0.
    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, repair, 60000), 0);
    EXPECT_FALSE(test::present(repairPlanPath(paths.stateDir)));
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("1.0", "pass")));
}

#endif

// Calls runSelfTest in this process on a single installed tree, with no swap around it. The
// verdict requires a report with the right version and a client that ends in time; the exit code
// does not count.
TEST(RealPlatform, SelfTestVerdictsOfTheStandInClient) {
    struct Case {
        std::string mode;
        bool passes;
        const char *why;
    };
    const Case cases[] = {
        {"pass", true, "the version, exit 0"},
        {"pass-exit1", true, "the version, exit 1"},
        {"pass-crlf", true, "the version and CR LF"},
        {"wrong", false, "another version"},
        {"leading-blank", false, "a blank before the version"},
        {"silent", false, "no report"},
        {"hang", false, "never exits: terminated at the deadline"},
        {"pass-hang", false, "reports but never exits: terminated at the deadline"},
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("real-selftest");
        UpdateJob job;
        job.install = root / "Apps" / "Radio";
        job.stateDir = root / "State Folder";
        job.version = "2.0";
        // The two hanging clients use up this whole time, so the test takes at least 6 seconds.
        job.selfTestTimeout = 3000;
        writeClientTree(job.install, clientTree("2.0", c.mode));
        std::error_code ec;
        fs::create_directories(job.stateDir, ec);
        // Declared before the platform that logs to it, so it is destroyed after it.
        std::ostringstream logStream;
        Platform platform = makeDefaultPlatform(job, logStream);
        addInstallOperations(platform, job, 0);
        const SwapPaths paths = swapPathsFor(job);
        // The "pass-hang" row shows that a correct report is not enough: the client also has to
        // end before the deadline.
        EXPECT_EQ(runSelfTest(job, platform, paths), c.passes) << c.mode << ": " << c.why;
    }
}

// The old client never ends by itself, so the swap has to give up after its wait and leave both
// trees, the journal and the install's name alone.
TEST(RealPlatform, AnOldClientThatStaysIsWaitedForAndNothingChanges) {
    const Install paths = prepareInstall("real-old-client", "pass");
    // Started from the install folder itself, as a real old client would be, with --hang to keep
    // it running past the wait.
    const Process old =
        launchProcess(paths.install / "CorvaneSDR.exe", {fs::path("--hang")}, paths.install);
    ASSERT_TRUE(old.handle);
    UpdateJob job;
    job.install = paths.install;
    job.staged = paths.staged;
    job.stateDir = paths.stateDir;
    job.version = "2.0";
    // The client outlasts any limit, so this time is spent in full; a small value keeps the test
    // short.
    job.waitTimeout = 300;
    std::ostringstream logStream;
    Platform platform = makeDefaultPlatform(job, logStream);
    // The id of the process just started is what the swap waits for.
    addInstallOperations(platform, job, processIdOf(old));
    EXPECT_EQ(runSwap(job, platform), Outcome::OldStillRunning);
    // Ended before the checks, none of which stops the test, so no process stays behind in the
    // install folder.
    terminateProcess(old);
    const SwapPaths swap = swapPathsFor(job);
    // The outcome is written to the state folder even though nothing was changed.
    EXPECT_EQ(test::readFile(swap.result), "OldStillRunning 2.0\n");
    EXPECT_EQ(versionFiles(paths.install), withClient(clientTree("1.0", "pass")));
    EXPECT_EQ(versionFiles(paths.staged), withClient(clientTree("2.0", "pass")));
    EXPECT_FALSE(test::present(swap.journal));
    const std::string process = "the old client (process " + std::to_string(processIdOf(old)) + ")";
    // The complete log is compared, so an added line for any further step, such as a rename, would
    // fail the test.
    EXPECT_EQ(logStream.str(),
              "waiting up to 300 ms for " + process + " to end\n" + process +
                  " is still running after 300 ms\noutcome: OldStillRunning 2.0\n");
}

} // namespace
} // namespace CorvaneSDR::updater
