// Whole runs of the CorvaneSDRUpdater program against what a hostile machine does to an install: a
// self-test client that leaves a child running in the install, an old report that cannot be
// removed, two installs sharing one state folder, an unreadable journal. Each run must end with a
// result that says what is on disk.
#include "tests/updater/swap/client_trees.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"
#include "updater/swap/state_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::clientTree;
using test::logLines;
using test::versionFiles;
using test::withClient;
using test::writeClientTree;

#ifdef CORVANE_UPDATER_PROGRAM

using Install = test::ClientInstall;

Install prepareInstall(const std::string &name, const std::string &newMode) {
    return test::prepareClientInstall(name, newMode);
}

std::vector<std::string> installArguments(const Install &paths) {
    return {"--protocol",  "1",
            "--wait-pid",  "0",
            "--install",   utf8Of(paths.install),
            "--staged",    utf8Of(paths.staged),
            "--state-dir", utf8Of(paths.stateDir),
            "--version",   "2.0"};
}

std::vector<std::string> repairArguments(const fs::path &stateDir) {
    return {"--protocol", "1", "--repair", "--state-dir", utf8Of(stateDir)};
}

bool logHas(const fs::path &stateDir, const std::string &start) {
    const std::vector<std::string> lines = logLines(stateDir);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.starts_with(start); });
}

// The tree's version and mode, for failure messages that do not print the client's bytes.
std::string versionOf(const fs::path &folder) {
    return test::readFile(folder / "version.txt") + " (" +
           test::readFile(folder / "selftest-mode.txt") + ")";
}

TEST(HazardRuns, ASelfTestChildLeftInTheInstallIsEndedBeforeTheRollback) {
    const Install paths = prepareInstall("hazard-leftover", "spawn-silent");
    const int code = test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths), 120000);
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(test::readFile(swap.result), "RolledBack 2.0\n");
    EXPECT_TRUE(versionFiles(paths.install) == withClient(clientTree("1.0", "pass")))
        << versionOf(paths.install);
    EXPECT_EQ(versionOf(swap.failedTree), "2.0 (spawn-silent)");
    EXPECT_FALSE(test::present(swap.journal));
    EXPECT_FALSE(test::repairEntryPresent());
    EXPECT_FALSE(test::readFile(swap.failedTree / "child-pid.txt").empty())
        << "the client started its child";
    EXPECT_FALSE(isClientRunningFrom(swap.failedTree)) << "the child was ended with the client";
    EXPECT_FALSE(isClientRunningFrom(paths.install));
}

TEST(HazardRuns, AJournalOfAnotherInstallInASharedStateFolderIsLeftAlone) {
    // The first install died after its first rename: missing, its old version beside it as the
    // previous tree, its journal and arming in the shared state folder.
    const Install second = prepareInstall("hazard-shared-state", "pass");
    const fs::path first = second.install.parent_path() / "Radio One";
    const SwapPaths firstSwap = swapPathsFor(first, second.stateDir, "2.0");
    writeClientTree(firstSwap.previousTree, clientTree("1.0", "pass"));
    writeClientTree(firstSwap.newTree, clientTree("2.0", "pass"));
    const std::string journal = "swap-1 " + journalTag("2.0", utf8Of(installFolderOf(first)), "");
    test::writeFile(firstSwap.journal, journal);
    test::writeFile(repairPlanPath(second.stateDir), repairPlanText(first, "2.0"));

    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(second), 120000), 1);
    EXPECT_EQ(test::readFile(firstSwap.journal), journal);
    EXPECT_EQ(test::readFile(repairPlanPath(second.stateDir)), repairPlanText(first, "2.0"));
    EXPECT_FALSE(test::present(first));
    EXPECT_EQ(versionOf(firstSwap.previousTree), "1.0 (pass)");
    EXPECT_EQ(versionOf(firstSwap.newTree), "2.0 (pass)");
    EXPECT_EQ(versionOf(second.install), "1.0 (pass)");
    EXPECT_EQ(versionOf(second.staged), "2.0 (pass)");
    EXPECT_EQ(test::readFile(firstSwap.result), "NotPossible 2.0\n");
    EXPECT_TRUE(logHas(second.stateDir,
                       "the swap journal in the state folder belongs to another install ("));

    // The first install's logon repair then restores it from its own journal.
    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, repairArguments(second.stateDir), 120000),
              0);
    EXPECT_EQ(versionOf(first), "1.0 (pass)");
    EXPECT_FALSE(test::present(firstSwap.journal));
    EXPECT_EQ(versionOf(second.install), "1.0 (pass)");
}

TEST(HazardRuns, AnUnreadableJournalWithTheNewTreeInPlaceIsReportedUntested) {
    // What a swap that died in its self-test leaves, with the journal's bytes lost (zeros), and
    // the result of the update before.
    const Install paths = prepareInstall("hazard-zero-journal", "pass");
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    std::error_code ec;
    fs::rename(paths.install, swap.previousTree, ec);
    fs::rename(paths.staged, paths.install, ec);
    ASSERT_FALSE(ec) << ec.message();
    test::writeFile(swap.journal, std::string(32, '\0'));
    test::writeFile(swap.result, "Updated 1.0\n");
    test::writeFile(repairPlanPath(paths.stateDir), repairPlanText(paths.install, "2.0"));

    EXPECT_EQ(test::runProgram(CORVANE_UPDATER_PROGRAM, repairArguments(paths.stateDir), 120000),
              0);
    EXPECT_EQ(versionOf(paths.install), "2.0 (pass)") << "moving either tree would be a guess";
    EXPECT_EQ(versionOf(swap.previousTree), "1.0 (pass)");
    EXPECT_EQ(test::readFile(swap.result), "Untested 2.0\n") << "never SwapUndone: 1.0 is not back";
    EXPECT_FALSE(test::present(swap.journal));
    EXPECT_TRUE(logHas(paths.stateDir, "outcome: Untested 2.0 (repaired)"));
}

#endif

} // namespace
} // namespace CorvaneSDR::updater
