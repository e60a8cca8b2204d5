// Whole runs of the CorvaneSDRUpdater program on install folders as real machines have them:
// links to the user's own folders, read-only files, folders given twice under different names or
// inside each other, the state folder in odd places, a working folder inside the install. Every
// run must end with the install exactly old or exactly new and the user's files untouched.
#include "tests/updater/swap/client_trees.h"
#include "tests/updater/swap/program_runner.h"
#include "tests/updater/swap/trees.h"
#include "updater/swap/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::Tree;

#ifdef _WIN32
// Runs the updater program once for each applicable row of a case table and checks what it leaves
// on disk, in its result file and in its log. For a row, prepare builds a default install,
// download, state folder and user folder, the row's setup then changes that layout, and the
// program gets the three folder texts as arguments. kWindows selects the expected outcome where
// links behave differently and skips rows that need case-insensitive names. The checks after a run
// do not stop the loop, so one failing row does not hide the later ones.
constexpr bool kWindows = true; // run under Wine here
const char *const kSeparator = "\\";
#else
constexpr bool kWindows = false;
const char *const kSeparator = "/";
#endif

// One install as a case sees it. The three texts are what the updater is given.
struct Layout {
    // The paths say where the test looks afterwards, while the texts say what the program is told.
    // They may differ on purpose: the staged-is-install cases change only stagedArg, so the real
    // download at staged can still be checked as untouched.
    fs::path root, install, staged, stateDir, outside;
    std::string installArg, stagedArg, stateArg;
    // Set to the install in one case, because Windows does not let a folder be renamed while it is
    // a process's current folder.
    fs::path workingDirectory; // empty: the test's own
    fs::path otherVolumeRoot;  // a staging root on another volume to clean up, if any
};

// The user's own data, reached only through links.
Tree userData() {
    return {{"keep.txt", "the user's own file"}, {"deep/notes.txt", "more of the user's data"}};
}

Tree without(Tree tree, const std::string &prefix) {
    for (auto it = tree.begin(); it != tree.end();) {
        // The empty prefix needs its own test, since every key starts with "" and the whole tree
        // would be erased. The prefix "linked" drops the link's own key as well as anything below
        // it, while "Update/" drops only what lies inside that folder.
        it = !prefix.empty() && it->first.starts_with(prefix) ? tree.erase(it) : std::next(it);
    }
    return tree;
}

// The tree with large files (the client executable) shown by size and hash, for readable failures.
Tree summary(Tree tree) {
    for (auto &[relative, contents] : tree) {
        if (contents.size() > 100) {
            // Both sides of a comparison are hashed in the same process, so equal contents give
            // equal text here.
            contents = std::to_string(contents.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(contents));
        }
    }
    return tree;
}

void makeReadOnly(const fs::path &path) {
    std::error_code ec;
    // The given permissions replace the old ones, so the owner loses write access too. Files must
    // therefore be written before this call.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    ec);
}

// Removes what an earlier run left under the same name before building. newMode goes only into the
// staged client; the installed one is built with "pass". The argument texts are taken from the
// default paths, so a setup that moves a folder must update its text as well.
Layout prepare(const std::string &name, const std::string &newMode) {
    const fs::path root = fs::path(CORVANE_TEST_TMPDIR) / name;
    test::removeTestTree(root);
    Layout l;
    l.root = root;
    l.install = root / "Apps" / "Radio";
    l.staged = root / "Download" / "Radio 2.0";
    l.stateDir = root / "State Folder";
    l.outside = root / "Users" / "Documents";
    test::writeClientTree(l.install, test::clientTree("1.0", "pass"));
    test::writeClientTree(l.staged, test::clientTree("2.0", newMode));
    test::writeTree(l.outside, userData());
    std::error_code ec;
    fs::create_directories(l.stateDir, ec);
    l.installArg = utf8Of(l.install);
    l.stagedArg = utf8Of(l.staged);
    l.stateArg = utf8Of(l.stateDir);
    return l;
}

void link(const fs::path &at, const fs::path &target) {
    // A failed ASSERT leaves only this helper, not the setup or the test that called it, which is
    // why the loop asks HasFatalFailure after each setup.
    ASSERT_TRUE(test::makeFolderLink(at, target)) << "could not make a link at " << at;
}

std::string upperCase(std::string text) {
    for (char &c : text) {
        c = char(std::towupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// One row of the table: how to bend the default layout, then what the run must leave behind. setup
// runs after prepare and before the program starts, and the expected values are compared with the
// paths as setup left them.
struct RunCase {
    const char *name;
    bool windowsOnly;
    std::string mode; // the new client's self-test
    std::function<void(Layout &)> setup;
    int exitCode;
    std::string result;  // the result line
    bool installedNew;   // the install holds exactly the new version (else the old)
    // Removed from both trees before comparing, so a nested folder or a link does not count as a
    // difference.
    std::string ignored; // a path prefix inside install and staged that is not a version's
    bool stagedKept;     // the staged tree is still whole
    std::string logLine; // the start of a line the log must hold ("" for none)
    bool linkInInstall;  // the install holds the staged tree's link, as a link
};

#ifdef CORVANE_UPDATER_PROGRAM

TEST(UserData, WholeRunsKeepTheInstallWholeAndTheUsersFilesUntouched) {
    const RunCase cases[] = {
        {"link-in-previous", false, "pass",
         [](Layout &l) {
             // An old tree is already in the way and holds a link to the user's folder. A removal
             // that followed the link would delete the user's files, which the comparison of the
             // outside folder would show.
             const fs::path previous = siblingOf(l.install, ".previous");
             test::writeTree(previous, {{"CorvaneSDR.exe", "0.9"}});
             link(previous / "linked", l.outside);
         },
         // Wine cannot remove a link to a folder: the previous tree stays, the update stops.
         kWindows ? 1 : 0, kWindows ? "NotPossible 2.0\n" : "Updated 2.0\n", !kWindows, "",
         kWindows, kWindows ? "could not remove " : "", false},
        {"link-in-staged", false, "pass", [](Layout &l) { link(l.staged / "linked", l.outside); },
         0, "Updated 2.0\n", true, "linked", false, "", true},
        {"link-in-staged-on-another-volume", false, "pass",
         [](Layout &l) {
             const fs::path shm = test::otherVolume();
             if (shm.empty()) {
                 // Returning with otherVolumeRoot still empty tells the loop to skip this case.
                 return;
             }
             l.otherVolumeRoot =
                 shm / ("corvane-user-data-" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
             // This root lies outside the test's scratch folder, so prepare does not clear it; it
             // is emptied here and again after the checks.
             test::removeTestTree(l.otherVolumeRoot);
             l.staged = l.otherVolumeRoot / "Radio 2.0";
             l.stagedArg = utf8Of(l.staged);
             test::writeClientTree(l.staged, test::clientTree("2.0", "pass"));
             link(l.staged / "linked", l.outside);
         },
         // Wine cannot recreate a link: the copy is refused and the download kept.
         kWindows ? 1 : 0, kWindows ? "NotPossible 2.0\n" : "Updated 2.0\n", !kWindows, "linked",
         kWindows, kWindows ? "copy failed: " : "staged tree is on another volume (", !kWindows},
        {"read-only-in-previous", false, "pass",
         [](Layout &l) {
             const fs::path previous = siblingOf(l.install, ".previous");
             test::writeTree(previous, {{"CorvaneSDR.exe", "0.9"}, {"settings.ini", "locked"}});
             // Locked only after writeTree has filled it, as the file could not be opened for
             // writing afterwards.
             makeReadOnly(previous / "settings.ini");
         },
         0, "Updated 2.0\n", true, "", false, "", false},
        {"read-only-in-failed", false, "silent",
         [](Layout &l) {
             // The "silent" client is expected to fail its self-test, so the run has to roll back
             // while an older failed tree with a locked file already exists.
             const fs::path failed = siblingOf(l.install, ".failed");
             test::writeTree(failed, {{"CorvaneSDR.exe", "1.5"}, {"settings.ini", "locked"}});
             makeReadOnly(failed / "settings.ini");
         },
         1, "RolledBack 2.0\n", false, "", false, "self-test exited without reporting 2.0", false},
        {"staged-is-install", false, "pass", [](Layout &l) { l.stagedArg = l.installArg; }, 1,
         "NotPossible 2.0\n", false, "", true, "the staged folder ", false},
        {"staged-is-install-with-separator", false, "pass",
         [](Layout &l) { l.stagedArg = l.installArg + kSeparator; }, 1, "NotPossible 2.0\n", false,
         "", true, "the staged folder ", false},
        {"staged-is-install-in-other-case", true, "pass",
         [](Layout &l) { l.stagedArg = upperCase(l.installArg); }, 1, "NotPossible 2.0\n", false,
         "", true, "the staged folder ", false},
        {"staged-is-install-through-a-link", false, "pass",
         [](Layout &l) {
             // The staged text now differs from the install text but leads to the same folder, so
             // comparing the two as strings would not notice it.
             link(l.root / "Alias", l.install);
             l.stagedArg = utf8Of(l.root / "Alias");
         },
         1, "NotPossible 2.0\n", false, "", true, "the staged folder ", false},
        {"staged-inside-install", false, "pass",
         [](Layout &l) {
             // The default download is removed first, so the only staged tree is the one in the
             // install. "Update/" then hides it when the install is compared with the old version.
             test::removeTestTree(l.staged);
             l.staged = l.install / "Update";
             l.stagedArg = utf8Of(l.staged);
             test::writeClientTree(l.staged, test::clientTree("2.0", "pass"));
         },
         1, "NotPossible 2.0\n", false, "Update/", true, "the staged folder ", false},
        {"install-inside-staged", false, "pass",
         [](Layout &l) {
             // The reverse nesting: the install moves into the download, and "Radio/" hides it
             // when the staged tree is compared with the new version.
             test::removeTestTree(l.install);
             l.install = l.staged / "Radio";
             l.installArg = utf8Of(l.install);
             test::writeClientTree(l.install, test::clientTree("1.0", "pass"));
         },
         1, "NotPossible 2.0\n", false, "Radio/", true, "the install folder ", false},
        {"state-folder-inside-install", false, "pass",
         [](Layout &l) {
             // The refusal is still expected in the result file and the log of this very folder,
             // so "State/" is left out of the install comparison.
             l.stateDir = l.install / "State";
             l.stateArg = utf8Of(l.stateDir);
         },
         1, "NotPossible 2.0\n", false, "State/", true, "the state folder ", false},
        {"state-folder-inside-previous", false, "pass",
         [](Layout &l) {
             const fs::path previous = siblingOf(l.install, ".previous");
             test::writeTree(previous, {{"CorvaneSDR.exe", "0.9"}});
             l.stateDir = previous / "State";
             l.stateArg = utf8Of(l.stateDir);
         },
         1, "NotPossible 2.0\n", false, "", true, "the state folder ", false},
        {"state-folder-inside-failed", false, "silent",
         [](Layout &l) {
             // With a "silent" client a started update would end as RolledBack; expecting
             // NotPossible shows that the run must stop before that.
             const fs::path failed = siblingOf(l.install, ".failed");
             test::writeTree(failed, {{"CorvaneSDR.exe", "1.5"}});
             l.stateDir = failed / "State";
             l.stateArg = utf8Of(l.stateDir);
         },
         1, "NotPossible 2.0\n", false, "", true, "the state folder ", false},
        {"staged-beside-install-under-a-longer-name", false, "pass",
         [](Layout &l) {
             test::removeTestTree(l.staged);
             // Gives "RadioRadio" beside "Radio". The names share their first letters without one
             // folder being inside the other, so a bare text prefix test would wrongly refuse this
             // update.
             l.staged = l.install.parent_path() /
                        (l.install.filename().native() + l.install.filename().native());
             l.stagedArg = utf8Of(l.staged);
             test::writeClientTree(l.staged, test::clientTree("2.0", "pass"));
             l.stateDir = siblingOf(l.install, " state");
             l.stateArg = utf8Of(l.stateDir);
         },
         0, "Updated 2.0\n", true, "", false, "", false},
        {"working-folder-inside-install", false, "pass",
         [](Layout &l) { l.workingDirectory = l.install; }, 0, "Updated 2.0\n", true, "", false, "",
         false},
        {"relative-state-folder", false, "pass",
         [](Layout &l) {
             // The relative text is resolved from the root, which leads to the same folder as the
             // absolute stateDir that the checks use.
             l.workingDirectory = l.root;
             l.stateArg = "State Folder";
         },
         0, "Updated 2.0\n", true, "", false, "", false},
        {"state-folder-missing-on-the-first-run", false, "pass",
         [](Layout &l) {
             // Nothing here creates this folder, so finding the log line in it proves that the
             // program made it.
             l.stateDir = l.root / "First State";
             l.stateArg = utf8Of(l.stateDir);
         },
         0, "Updated 2.0\n", true, "", false, "CorvaneSDRUpdater: installing 2.0", false},
    };
    for (const RunCase &c : cases) {
        if (c.windowsOnly && !kWindows) {
            continue; // letter case names another folder here
        }
        Layout l = prepare(std::string("user-data-") + c.name, c.mode);
        c.setup(l);
        // A layout that could not be built makes the later checks meaningless, so the whole test
        // ends here.
        if (HasFatalFailure()) {
            return;
        }
        if (std::string(c.name) == "link-in-staged-on-another-volume" &&
            l.otherVolumeRoot.empty()) {
            continue; // no second volume here
        }
        const std::vector<std::string> arguments = {
            "--protocol", "1",         "--wait-pid",  "0",        "--install", l.installArg,
            "--staged",   l.stagedArg, "--state-dir", l.stateArg, "--version", "2.0"};
        const int code =
            test::runProgram(CORVANE_UPDATER_PROGRAM, arguments, 120000, l.workingDirectory);

        EXPECT_EQ(code, c.exitCode) << c.name;
        // Worked out after setup and from the real folders rather than the argument texts, so
        // moved folders are followed.
        const SwapPaths swap = swapPathsFor(l.install, l.stateDir, "2.0");
        EXPECT_EQ(test::readFile(swap.result), c.result) << c.name;
        const Tree oldVersion = test::withClient(test::clientTree("1.0", "pass"));
        // The mode is part of the client tree, so the expected new version must be built with the
        // same one that prepare staged.
        const Tree newVersion = test::withClient(test::clientTree("2.0", c.mode));
        const Tree installed = without(test::versionFiles(l.install), c.ignored);
        EXPECT_EQ(summary(installed), summary(c.installedNew ? newVersion : oldVersion)) << c.name;
        if (c.stagedKept) {
            EXPECT_EQ(summary(without(test::versionFiles(l.staged), c.ignored)),
                      summary(newVersion))
                << c.name << ": the download is kept";
        }
        EXPECT_EQ(test::readTree(l.outside), userData()) << c.name << ": the user's files";
        // Holds for refused and rolled back runs too: no half-built tree, journal or repair entry
        // may outlast the program.
        EXPECT_FALSE(test::present(swap.newTree)) << c.name;
        EXPECT_FALSE(test::present(swap.journal)) << c.name;
        EXPECT_FALSE(test::repairEntryPresent()) << c.name << ": disarmed";
        if (c.linkInInstall) {
            EXPECT_TRUE(test::isLink(l.install / "linked")) << c.name << ": a link stays a link";
        }
        const std::vector<std::string> log = test::logLines(l.stateDir);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(
                std::any_of(log.begin(), log.end(),
                            [&](const std::string &line) { return line.starts_with(c.logLine); }))
                << c.name << ": the log lacks \"" << c.logLine << "\"";
        }
        if (!log.empty()) {
            // The result ends in a newline that a log line lacks: "Updated 2.0\n" has 12
            // characters, the first 11 are kept, and the last line must read "outcome: Updated
            // 2.0".
            EXPECT_EQ(log.back(), "outcome: " + c.result.substr(0, c.result.size() - 1)) << c.name;
        } else {
            // back() on an empty vector is undefined, so an empty log is reported as a failure of
            // its own.
            ADD_FAILURE() << c.name << ": nothing logged";
        }
        if (!l.otherVolumeRoot.empty()) {
            test::removeTestTree(l.otherVolumeRoot);
        }
    }
}

#endif

} // namespace
} // namespace CorvaneSDR::updater
