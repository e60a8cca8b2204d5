// Whole runs of the CorvaneSDRUpdater program on the path forms that the plain Windows path calls
// cannot reach: trees holding names with trailing dots or blanks, device names and paths over 260
// characters, an install folder given by its 8.3 short name, and a self-test report of an earlier
// attempt held open so that it cannot be removed. (On POSIX the names are ordinary and there are no
// short names or sharing modes; the runs still check the same endings.)
#include "tests/updater/swap/client_trees.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/entries.h"
#include "updater/swap/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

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

// The removal has to come before prepareClientInstall, which works in the same folder and would
// otherwise meet the hard names of the earlier run.
Install prepareInstall(const std::string &name, const std::string &newMode,
                       const std::string &installName = "Radio") {
    // A tree with hard names from an earlier run is removed by the system's own tool first (the
    // library's recursive removal cannot reach those names under Wine).
    test::removeTestTree(fs::path(CORVANE_TEST_TMPDIR) / name);
    return test::prepareClientInstall(name, newMode, installName);
}

// The install folder is a separate parameter because some tests pass another spelling of it than
// the one in `paths`. The staged tree and the state folder come from `paths`, and the version is
// the "2.0" that the expected results name.
std::vector<std::string> installArguments(const Install &paths, const fs::path &install) {
    return {
        "--protocol",    "1",        "--wait-pid",         "0",           "--install",
        utf8Of(install), "--staged", utf8Of(paths.staged), "--state-dir", utf8Of(paths.stateDir),
        "--version",     "2.0"};
}

// Gives text such as "2.0 (pass)". The mode is included so that a check tells trees apart by more
// than their version and shows in one string which tree lies in a folder.
std::string versionOf(const fs::path &folder) {
    return test::readFile(folder / "version.txt") + " (" +
           test::readFile(folder / "selftest-mode.txt") + ")";
}

// Relative names (with "/") that a tree on a real Windows machine may hold.
std::vector<std::string> hardNames() {
    // Each round adds 27 characters to the first 4, so the loop ends after 11 rounds with 4 + 11 *
    // 27 = 301. The length comes from nesting: each folder name has at most 26 characters, far
    // below the limit for a single name.
    std::string deep = "deep";
    while (deep.size() < 300) {
        deep += "/abcdefghijklmnopqrstuvwxyz";
    }
    // "sub./aux" combines two difficulties, a folder with a trailing dot and a device name inside
    // it, so the walk into the folder is exercised as well as the access to the file.
    return {"notes.", "trailing ", "con", "nul.txt", "COM1.log", "sub./aux", deep + "/long.txt"};
}

// Appends the elements one at a time, so the platform's own separator stands between them. For
// "sub./aux" the loop finds the slash at 4, appends "sub." and continues at 5; the last line then
// appends "aux". A name without a slash skips the loop.
fs::path under(const fs::path &folder, const std::string &relative) {
    fs::path path = folder;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        path /= relative.substr(start, slash - start);
    }
    return path / relative.substr(start);
}

// The text holds the file's own relative name, so a later read can tell one file from another. A
// failed ASSERT leaves this helper but not the test that called it; the failure is still recorded.
void writeHardNames(const fs::path &folder) {
    for (const std::string &name : hardNames()) {
        ASSERT_TRUE(test::writeAnyName(under(folder, name), "hard: " + name)) << name;
    }
}

// The hard names still present under `folder`.
std::vector<std::string> hardNamesLeft(const fs::path &folder) {
    std::vector<std::string> left;
    for (const std::string &name : hardNames()) {
        if (entryKindOf(under(folder, name)) != EntryKind::Missing) {
            // The deep name has 310 characters; cutting it to 40 keeps a failure message readable.
            // Shorter names stay whole.
            left.push_back(name.substr(0, 40));
        }
    }
    return left;
}

// Each case prepares a fresh install, lets its setup plant the hard names in one tree, runs the
// program and checks where the trees ended up. The hard names sit in a different tree each time,
// so removal before the swap, replacement during the rollback and copying are covered separately.
TEST(PathForms, TreesWithNamesThePlainPathCallsCannotReachAreRemovedAndCopied) {
    struct Case {
        const char *why;
        std::string newMode;
        std::function<void(Install &, const SwapPaths &)> setup;
        int exitCode;
        std::string result;
        std::string installed;
    };
    // Empty when there is no second volume. The lambda of the last case captures it by value.
    const fs::path shm = test::otherVolume();
    const Case cases[] = {
        {"the last update's previous tree holds them: it is removed before the first rename",
         "pass",
         [](Install &, const SwapPaths &swap) {
             // Version 0.9 differs from the 1.0 that the update moves here, so the later check
             // shows that this tree was replaced and not merely left in place.
             writeClientTree(swap.previousTree, clientTree("0.9", "pass"));
             writeHardNames(swap.previousTree);
         },
         0, "Updated 2.0\n", "2.0 (pass)"},
        {"an earlier failed tree holds them: the rollback replaces it", "silent",
         [](Install &, const SwapPaths &swap) {
             // Version 1.5 is neither the installed 1.0 nor the new 2.0. Finding "2.0 (silent)"
             // here afterwards proves that the rollback put its own failed tree in this place.
             writeClientTree(swap.failedTree, clientTree("1.5", "pass"));
             writeHardNames(swap.failedTree);
         },
         1, "RolledBack 2.0\n", "1.0 (pass)"},
        {"the staged tree on another volume holds them: they are copied", "pass",
         [shm](Install &paths, const SwapPaths &) {
             // Without a second volume the staged path stays as prepared, and the case runs as an
             // ordinary update with the same expected result.
             if (shm.empty()) {
                 return;
             }
             const fs::path staged =
                 shm / ("corvane-path-forms-" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
             // This folder lies outside the test's own temporary folder, so prepareInstall does
             // not clear it. A run that stopped early may have left it behind under the same seed.
             test::removeTestTree(staged);
             // `paths` is taken by reference so that the program's --staged argument follows this
             // change. The tree sits one level below the test's folder, which lets the test remove
             // that folder as a whole at the end.
             paths.staged = staged / "Radio 2.0";
             writeClientTree(paths.staged, clientTree("2.0", "pass"));
             writeHardNames(paths.staged);
         },
         0, "Updated 2.0\n", "2.0 (pass)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Install paths = prepareInstall("path-forms-names", c.newMode);
        // Computed before the setup, which needs the locations of the previous and failed trees.
        // They depend on the install and the state folder, so a setup that moves only the staged
        // tree does not make them stale.
        const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
        c.setup(paths, swap);
        // Decided from the path text: a staged tree that does not lie below the folder two levels
        // above the install was moved to the other volume by the setup. When no such volume
        // exists, the copy checks are left out.
        const bool copied =
            !paths.staged.string().starts_with(paths.install.parent_path().parent_path().string());
        const int code = test::runProgram(CORVANE_UPDATER_PROGRAM,
                                          installArguments(paths, paths.install), 120000);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(test::readFile(swap.result), c.result);
        EXPECT_EQ(versionOf(paths.install), c.installed);
        EXPECT_FALSE(test::present(swap.journal));
        // After a success the replaced version lies in the previous tree; after a rollback the
        // rejected one lies in the failed tree. In both, no hard name may remain, since one would
        // show that the earlier tree was merged with the new one instead of being removed.
        if (c.exitCode == 0) {
            EXPECT_EQ(versionOf(swap.previousTree), "1.0 (pass)");
            EXPECT_EQ(hardNamesLeft(swap.previousTree), std::vector<std::string>{});
        } else {
            EXPECT_EQ(versionOf(swap.failedTree), "2.0 (silent)");
            EXPECT_EQ(hardNamesLeft(swap.failedTree), std::vector<std::string>{});
        }
        if (copied) {
            // Reading the contents back, not just looking for the names, shows that each file was
            // copied under its exact name. A plain call could map "trailing " to "trailing" on
            // Windows.
            for (const std::string &name : hardNames()) {
                EXPECT_EQ(test::readAnyName(under(paths.install, name)), "hard: " + name) << name;
            }
            EXPECT_FALSE(test::present(paths.staged)) << "removed after the copy";
            // The staged tree itself should be gone by now; the folder around it was made by the
            // setup and is the test's to remove.
            test::removeTestTree(paths.staged.parent_path());
        }
    }
}

// The name has 17 characters and a blank, so it cannot be its own 8.3 name. Where the volume makes
// short names, the program gets a path whose text differs from the real folder name.
TEST(PathForms, AnInstallGivenByItsShortNameIsUpdatedUnderItsLongName) {
    const Install paths = prepareInstall("path-forms-short", "pass", "CorvaneSDR Client");
    const fs::path shortInstall = test::shortPathOf(paths.install);
    if (shortInstall == paths.install) {
        GTEST_SKIP() << "no 8.3 short names on this system";
    }
    EXPECT_EQ(
        test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths, shortInstall), 120000),
        0);
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    EXPECT_EQ(test::readFile(swap.result), "Updated 2.0\n");
    EXPECT_EQ(versionOf(paths.install), "2.0 (pass)");
    EXPECT_EQ(versionOf(swap.previousTree), "1.0 (pass)");
    // The whole parent folder is listed, not just the two expected names. A sibling derived from
    // the short name, or a leftover ".new" tree, would appear as a further or different entry.
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(paths.install.parent_path())) {
        names.insert(utf8Of(entry.path().filename()));
    }
    EXPECT_EQ(names, (std::set<std::string>{"CorvaneSDR Client", "CorvaneSDR Client.previous"}))
        << "short name " << utf8Of(shortInstall);
}

// Only the --install argument is respelled. The expected locations are computed from the plain
// path, so the test passes only if the program resolves each spelling to that same folder.
TEST(PathForms, AnInstallGivenInAnyAcceptedSpellingIsUpdatedInPlace) {
    struct Case {
        const char *name;
        std::function<fs::path(const fs::path &)> spelling; // of the install folder
        const char *why;
    };
    const Case cases[] = {
        {"path-forms-trailing",
         [](const fs::path &p) {
             // The separator is joined as text, and make_preferred turns it into "\" on Windows.
             // ".../Radio" becomes ".../Radio/".
             return fs::path(p.native() + fs::path("/").make_preferred().native());
         },
         "a trailing separator"},
        {"path-forms-dots",
         [](const fs::path &p) {
             // For "/t/Apps/Radio" this gives "/t/Apps/./../Apps/Radio": the "." stays in Apps,
             // ".." climbs to "/t", and the last two elements lead back down to the install.
             return p.parent_path() / "." / ".." / p.parent_path().filename() / p.filename();
         },
         "dot elements"},
#ifdef _WIN32
        {"path-forms-extended",
         [](const fs::path &p) {
             // Windows does not convert "/" behind this prefix, so the separators must be "\"
             // beforehand. make_preferred changes its object, hence the copy of the const path.
             return fs::path(L"\\\\?\\" + fs::path(p).make_preferred().native());
         },
         "the extended-length form"},
        {"path-forms-slashes", [](const fs::path &p) { return fs::path(p.generic_wstring()); },
         "forward slashes"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Install paths = prepareInstall(c.name, "pass");
        const fs::path spelled = c.spelling(paths.install);
        EXPECT_EQ(
            test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths, spelled), 120000), 0)
            << utf8Of(spelled);
        const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
        EXPECT_EQ(test::readFile(swap.result), "Updated 2.0\n");
        EXPECT_EQ(versionOf(paths.install), "2.0 (pass)");
        EXPECT_EQ(versionOf(swap.previousTree), "1.0 (pass)");
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(paths.install.parent_path())) {
            names.insert(utf8Of(entry.path().filename()));
        }
        // An exact set, so a sibling formed from the unresolved spelling or a tree left over from
        // the swap fails the test.
        EXPECT_EQ(names, (std::set<std::string>{"Radio", "Radio.previous"}));
    }
}

// The silent client writes no report, while the old file holds exactly the version that would
// count as a pass. If the program read the old report after failing to remove it, the broken
// version would stay installed; the expected ending is therefore a rollback.
TEST(PathForms, AnOldReportHeldOpenAgainstRemovalFailsTheSelfTest) {
    const Install paths = prepareInstall("path-forms-held-report", "silent");
    const SwapPaths swap = swapPathsFor(paths.install, paths.stateDir, "2.0");
    test::writeFile(swap.selfTestReport, "2.0");
    // Must stay alive until the program has ended, because releasing it makes the file removable
    // again. As a local variable it is released at the end of the test.
    const std::shared_ptr<void> hold = test::holdWithoutDeleteSharing(swap.selfTestReport);
    if (!hold) {
        GTEST_SKIP() << "no sharing modes here: a file cannot be kept from removal";
    }
    const int code =
        test::runProgram(CORVANE_UPDATER_PROGRAM, installArguments(paths, paths.install), 120000);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(test::readFile(swap.result), "RolledBack 2.0\n");
    EXPECT_EQ(versionOf(paths.install), "1.0 (pass)");
    const std::vector<std::string> log = logLines(paths.stateDir);
    // Only the start and the end of the line are compared, since the path of the report stands
    // between them.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.starts_with("the self-test report ") &&
               line.ends_with(" of an earlier attempt could not be removed; the self-test fails");
    }));
}

#endif

} // namespace
} // namespace CorvaneSDR::updater
