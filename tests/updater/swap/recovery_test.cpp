// Recovery from a leftover journal and the logon repair: every journal step against the folder
// states a dead swap can leave, and the repair's decisions around it.
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/trees.h"
#include "updater/swap/layout.h"
#include "updater/swap/recovery.h"
#include "updater/swap/repair.h"
#include "updater/swap/state_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::describeTree;
using test::FakeWorld;
using test::Tree;

// Folder contents in the cases: the two versions, an older failed tree, or nothing.
enum class Holds { Nothing, Old, New, Stale };

// Nothing creates no folder at all, so the folder is absent rather than empty and describeTree
// later reports it as "missing". The function only adds files and never clears the folder, so each
// case has to start from a fresh or emptied root.
void place(const fs::path &folder, Holds holds) {
    switch (holds) {
    case Holds::Nothing:
        return;
    case Holds::Old:
        test::writeTree(folder, test::oldTree());
        return;
    case Holds::New:
        test::writeTree(folder, test::newTree());
        return;
    case Holds::Stale:
        // This one-file tree matches neither the old nor the new version, so a leftover failed
        // tree can be told from one that a recovery has just moved aside. described() repeats the
        // text "failed 1.5", so the two must change together.
        test::writeTree(folder, {{"CorvaneSDR.exe", "failed 1.5"}});
        return;
    }
}

// "{id}" in a journal text stands for the identity of the new client executable.
std::string expandIdentity(std::string text, const std::string &identity) {
    // Only the first marker is replaced, and its length is the 4 passed to replace. A journal
    // without the marker, such as "selftest 2.0", comes back unchanged and so carries no identity.
    const std::size_t at = text.find("{id}");
    if (at != std::string::npos) {
        text.replace(at, 4, identity);
    }
    return text;
}

// The tables fill this struct by position, in the order install, previous, new, failed. All four
// members have the same type, so a changed order would still compile and silently give each row
// another meaning.
struct Layout {
    Holds install, previous, newTree, failed;
};

// Sets up only the starting state of a case. The "after" layouts are never placed; the tests
// compare them folder by folder with describeTree.
void placeLayout(const UpdateJob &job, const SwapPaths &paths, const Layout &layout) {
    place(job.install, layout.install);
    place(paths.previousTree, layout.previous);
    place(paths.newTree, layout.newTree);
    place(paths.failedTree, layout.failed);
}

// Lines the cases expect in the log (a line must start with its text).
const char *const kFoundPlacing = "found a swap journal (placing 2.0); recovering";
// The log puts the journal's text between the parentheses, so an empty journal file shows up as
// "()".
const char *const kFoundEmpty = "found a swap journal (); recovering";
const char *const kReinstalled =
    "the install is not the tree this swap left (reinstalled?); it is kept";
const char *const kNothingToRestore = "no install and nothing to restore it from";
// Only the start of the message is given, which is enough because the recovery table is compared
// with starts_with. The repair table looks for whole lines, so a shortened text like this would
// not be found there.
const char *const kRenameFailed = "rename ";
const char *const kRepaired = "outcome: SwapUndone 2.0 (repaired)";
const char *const kNothingMoved = "nothing needed moving; the install is as the swap left it";
const char *const kClientRuns =
    "CorvaneSDR is running from the install; the repair waits for the next logon";
const char *const kNotRestored =
    "the repair could not restore the install; it runs again at the next logon";
const char *const kClientStarted =
    "CorvaneSDR started during the repair; it waits for the next logon";

// What describeTree reports for a folder placed with `holds`.
std::string described(Holds holds) {
    // These strings have to agree with what describeTree prints for the trees that place() writes.
    // For a tree that is neither version the expected text also names the file and its content, as
    // in the Stale case.
    switch (holds) {
    case Holds::Nothing:
        return "missing";
    case Holds::Old:
        return "old";
    case Holds::New:
        return "new";
    case Holds::Stale:
        return "mixed (CorvaneSDR.exe=failed 1.5)";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "";
}

using enum Holds;

// One row of the recovery table, filled by position. The return value and the moved flag are
// separate expectations: a recovery that only deletes the new tree succeeds without having moved
// anything.
struct RecoveryCase {
    const char *journal; // nullptr: no journal file
    Layout before;
    // Expected return value of recoverFromJournal. It is also true when there is no journal,
    // because nothing to do counts as success.
    bool recovers;
    // Expected value of the out flag. It stays false when only the new tree is removed, as in the
    // "placing" row, and also when the recovery fails.
    bool moved;
    Layout after;        // what describeTree finds in the four folders afterwards
    bool installLocked;  // renames of the install folder fail
    const char *logLine; // a line the log must contain ("" for none)
    const char *why;
};

// The step alone does not decide the outcome; the folders and the identity count too. With
// "selftest 2.0 id={id}" and {New, Old, Nothing, Stale}, the install's executable matches the
// identity, so the new tree replaces the stale failed one and the old tree returns. With {Old,
// Old, New, Nothing} the same journal does not match the install, so the install and the previous
// tree stay and only the new tree is removed.
const RecoveryCase kRecoveryCases[] = {
    // clang-format off
    // journal               before: install previous new failed   recovers  moved  after: the same four                  locked  log line           why
    {nullptr,                {Old, Old, New, Nothing},             true,     false, {Old, Old, New, Nothing},             false,  "",                "no journal: nothing to do"},
    {"placing 2.0",          {Old, Nothing, New, Nothing},         true,     false, {Old, Nothing, Nothing, Nothing},     false,  kFoundPlacing,     "placing: the new tree is removed, nothing renamed"},
    {"swap-1 2.0 id={id}",   {Old, Stale, New, Nothing},           true,     false, {Old, Stale, Nothing, Nothing},       false,  "",                "swap-1 before the rename: only the new tree goes"},
    {"swap-1 2.0 id={id}",   {Nothing, Old, New, Nothing},         true,     true,  {Old, Nothing, Nothing, Nothing},     false,  "",                "swap-1 after the rename: the previous tree comes back"},
    {"swap-1 2.0",           {Nothing, Nothing, New, Nothing},     true,     true,  {New, Nothing, Nothing, Nothing},     false,  "",                "swap-1 with only the new tree left: it becomes the install"},
    {"swap-2 2.0 id={id}",   {Nothing, Old, New, Nothing},         true,     true,  {Old, Nothing, Nothing, Nothing},     false,  "",                "swap-2 before the rename: the previous tree comes back"},
    {"swap-2 2.0 id={id}",   {New, Old, Nothing, Nothing},         true,     true,  {Old, Nothing, Nothing, New},         false,  "",                "swap-2 after the rename: new aside, old back"},
    {"selftest 2.0 id={id}", {New, Old, Nothing, Stale},           true,     true,  {Old, Nothing, Nothing, New},         false,  "",                "selftest: a failed tree of an earlier run is replaced"},
    {"selftest 2.0",         {New, Old, Nothing, Nothing},         true,     true,  {Old, Nothing, Nothing, New},         false,  "",                "selftest without identity: moved aside without a check"},
    {"selftest 2.0 id={id}", {Old, Old, New, Nothing},             true,     false, {Old, Old, Nothing, Nothing},         false,  kReinstalled,      "selftest whose identity does not match: the install is kept"},
    {"rollback 2.0 id={id}", {Nothing, Old, Nothing, New},         true,     true,  {Old, Nothing, Nothing, New},         false,  "",                "rollback after the first rename: the previous tree comes back"},
    {"rollback 2.0 id={id}", {Old, Nothing, Nothing, New},         true,     false, {Old, Nothing, Nothing, New},         false,  "",                "rollback after both renames: nothing to move"},
    {"rollback 2.0 id={id}", {New, Old, Nothing, Stale},           true,     true,  {Old, Nothing, Nothing, New},         false,  "",                "rollback before the first rename: as for selftest"},
    {"swa",                  {Nothing, Old, New, Nothing},         true,     true,  {Old, Nothing, Nothing, Nothing},     false,  "",                "a torn journal counts as an early step"},
    {"",                     {Old, Nothing, New, Nothing},         true,     false, {Old, Nothing, Nothing, Nothing},     false,  kFoundEmpty,       "an empty journal counts as an early step"},
    {"swap-2 2.0",           {Nothing, Nothing, Nothing, Nothing}, false,    false, {Nothing, Nothing, Nothing, Nothing}, false,  kNothingToRestore, "nothing to restore from"},
    {"selftest 2.0 id={id}", {New, Old, Nothing, Nothing},         false,    false, {New, Old, Nothing, Nothing},         true,   kRenameFailed,     "the new install cannot be moved aside"},
    // clang-format on
};

// Each row gets its own folders and journal, then one recovery whose return value, flag, four
// folders, journal, result file and log are checked, and then a second recovery on what the first
// one left. The row's "why" goes into each message, since all rows share the same assertions.
TEST(Recovery, EveryJournalStepAgainstTheFoldersItCanFind) {
    for (const RecoveryCase &c : kRecoveryCases) {
        const fs::path root = test::freshFolder("recovery-case");
        const UpdateJob job = test::makeJob(root);
        const SwapPaths paths = swapPathsFor(job);
        placeLayout(job, paths, c.before);
        FakeWorld world;
        if (c.installLocked) {
            const fs::path install = installFolderOf(job.install);
            // Refuses only renames whose source is the install folder; renames of other folders,
            // or onto the install, still work. The path is captured by value because the local
            // variable ends with this block while the hook is called later.
            world.renameError = [install](const fs::path &from, const fs::path &) {
                return from == install ? std::make_error_code(std::errc::permission_denied)
                                       : std::error_code();
            };
        }
        Platform platform = test::makeFakePlatform(world, job);
        // The identity is taken from a separate copy of the new tree, because in many rows the new
        // version is not in the install folder or not there at all. Rows with the new version
        // installed expect this identity to match, so the fake must give two copies of the same
        // executable the same identity.
        test::writeTree(root / "id-source", test::newTree());
        const std::string newIdentity = platform.fileIdentity(root / "id-source/CorvaneSDR.exe");
        // A null pointer means no file, while an empty string still writes an empty file. The
        // table has a row for each, and they differ: without a journal the new tree stays, with an
        // empty one it is removed.
        if (c.journal) {
            test::writeFile(paths.journal, expandIdentity(c.journal, newIdentity));
        }

        // Starts as the opposite of the expected value, so a recovery that never sets the flag
        // fails the check.
        bool moved = !c.moved;
        EXPECT_EQ(recoverFromJournal(job, platform, &moved), c.recovers) << c.why;
        EXPECT_EQ(moved, c.moved) << c.why;
        EXPECT_EQ(describeTree(job.install), described(c.after.install)) << c.why;
        EXPECT_EQ(describeTree(paths.previousTree), described(c.after.previous)) << c.why;
        EXPECT_EQ(describeTree(paths.newTree), described(c.after.newTree)) << c.why;
        EXPECT_EQ(describeTree(paths.failedTree), described(c.after.failed)) << c.why;
        // A failed recovery must keep its journal, as that is the only record of the unfinished
        // swap that a later attempt can start from. In the row without a journal the expression is
        // false, so none may have been created either.
        EXPECT_EQ(test::present(paths.journal), c.journal && !c.recovers)
            << c.why << ": the journal goes exactly when recovery succeeds";
        // A recovery that moved says what the install now holds: the old version back, or the
        // new one (never accepted by a self-test) when nothing else was left.
        const std::string movedResult =
            c.after.install == Holds::New ? "Untested 2.0\n" : "SwapUndone 2.0\n";
        // No row writes a result file beforehand. Where nothing moved or the recovery failed there
        // must still be none, which readFile reports as an empty string.
        EXPECT_EQ(test::readFile(paths.result), c.moved && c.recovers ? movedResult : "")
            << c.why << ": a recovery that moved reports what it left";
        // Rows with an empty text are skipped, because each string starts with "" and the check
        // would say nothing about the message.
        if (*c.logLine != '\0') {
            EXPECT_TRUE(std::any_of(world.log.begin(), world.log.end(),
                                    [&](const std::string &l) { return l.starts_with(c.logLine); }))
                << c.why << ": log lacks \"" << c.logLine << "\"";
        }
        // Idempotent: a second pass finds no journal (or fails the same way) and moves nothing.
        bool movedAgain = true;
        // The flag starts as true, so this call has to clear it itself. The same world is used
        // again, so the rename error of the locked row is still in force and the second pass fails
        // as the first did.
        EXPECT_EQ(recoverFromJournal(job, platform, &movedAgain), c.recovers) << c.why;
        EXPECT_FALSE(movedAgain) << c.why;
        EXPECT_EQ(describeTree(job.install), described(c.after.install)) << c.why;
    }
}

// Covers recoveries that move nothing but still have to deal with a result file already there. A
// claim of success is replaced, other outcomes are kept, and without a journal the file is not
// touched.
TEST(Recovery, AResultThatClaimsAnUnfinishedUpdateIsCorrected) {
    // The swap writes its result just before it removes the journal; a journal with "Updated"
    // beside it means the swap died in between, and recovery undoes that update.
    struct Case {
        const char *journal;
        std::string resultBefore;
        std::string resultAfter;
        const char *why;
    };
    // The version in a corrected result is that of the unfinished update, not that of the old
    // result: "Updated 1.0" beside the journal "placing 2.0" becomes "SwapUndone 2.0". "RolledBack
    // 1.0" stays as it is, since it does not say that an update succeeded.
    const Case cases[] = {
        {"selftest 2.0", "Updated 2.0\n", "SwapUndone 2.0\n", "died after its result"},
        {"placing 2.0", "Updated 1.0\n", "SwapUndone 2.0\n", "an earlier update's result"},
        {"placing 2.0", "RolledBack 1.0\n", "RolledBack 1.0\n", "not a claim of success"},
        {nullptr, "Updated 2.0\n", "Updated 2.0\n", "no journal: the swap finished"},
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("recovery-result");
        const UpdateJob job = test::makeJob(root);
        const SwapPaths paths = swapPathsFor(job);
        // The old version in the install is the only tree, so there is nothing to rename in any
        // row. A change to the result can therefore come only from the text that was there before,
        // not from a move.
        test::writeTree(job.install, test::oldTree());
        if (c.journal) {
            test::writeFile(paths.journal, c.journal);
        }
        test::writeFile(paths.result, c.resultBefore);
        FakeWorld world;
        Platform platform = test::makeFakePlatform(world, job);
        // Starts as true so that the check below proves that the recovery cleared it.
        bool moved = true;
        EXPECT_TRUE(recoverFromJournal(job, platform, &moved)) << c.why;
        EXPECT_FALSE(moved) << c.why;
        EXPECT_EQ(test::readFile(paths.result), c.resultAfter) << c.why;
    }
}

TEST(Recovery, TheResultSaysWhatTheInstallHolds) {
    // An unreadable journal (a power loss can leave zeros) names no step: with the install and
    // the previous tree both there and no new tree beside them, the install may well be the new
    // version that no self-test accepted. It is kept, and the result says so; SwapUndone is only
    // written when the old version is in the install folder.
    struct Case {
        // A std::string and not a character pointer, because some journals here consist of zero
        // bytes and a C string would end at the first one.
        std::string journal;
        Layout before;
        std::string resultBefore;
        Layout after;
        std::string resultAfter;
        const char *why;
    };
    // The parentheses matter: they select the constructor taking a count and a character, which
    // gives 24 zero bytes. Braces would make a string of just two characters.
    const std::string zeros(24, '\0');
    // With no readable step, the folders have to tell which version is installed. A new tree still
    // beside the install means it was never renamed into place, so the install is the old version
    // and the result is SwapUndone. An install with a previous tree and no new tree may be the new
    // version, so the result is Untested. Without a previous tree or a new tree nothing was
    // swapped, and the earlier result stands.
    const Case cases[] = {
        // clang-format off
        {zeros,          {New, Old, Nothing, Nothing}, "Updated 1.0\n", {New, Old, Nothing, Nothing}, "Untested 2.0\n",   "zeros, the new tree in place: kept, untested"},
        {zeros,          {New, Old, Nothing, Nothing}, "",              {New, Old, Nothing, Nothing}, "Untested 2.0\n",   "zeros and no result yet"},
        {"\xff\xfe",     {Old, Old, New, Nothing},     "Updated 1.0\n", {Old, Old, Nothing, Nothing}, "SwapUndone 2.0\n", "a new tree beside the install: the install is the old one"},
        {zeros,          {Old, Nothing, Nothing, Nothing}, "RolledBack 1.0\n", {Old, Nothing, Nothing, Nothing}, "RolledBack 1.0\n", "no previous tree: nothing was swapped"},
        {zeros,          {Nothing, Nothing, New, Nothing}, "Updated 1.0\n", {New, Nothing, Nothing, Nothing}, "Untested 2.0\n", "only the new tree is left: installed, untested"},
        {"swap-1 2.0",   {Nothing, Old, New, Nothing}, "Updated 1.0\n", {Old, Nothing, Nothing, Nothing}, "SwapUndone 2.0\n", "the old version came back"},
        // clang-format on
    };
    for (const Case &c : cases) {
        const fs::path root = test::freshFolder("recovery-honest");
        const UpdateJob job = test::makeJob(root);
        const SwapPaths paths = swapPathsFor(job);
        placeLayout(job, paths, c.before);
        test::writeFile(paths.journal, c.journal);
        // An empty text means that no result file exists, so in that row the recovery has to
        // create the file and not just correct it.
        if (!c.resultBefore.empty()) {
            test::writeFile(paths.result, c.resultBefore);
        }
        FakeWorld world;
        Platform platform = test::makeFakePlatform(world, job);
        // The moved flag is left out here, as the overload allows; the folder checks below show
        // what was moved and what was kept.
        EXPECT_TRUE(recoverFromJournal(job, platform)) << c.why;
        EXPECT_EQ(describeTree(job.install), described(c.after.install)) << c.why;
        EXPECT_EQ(describeTree(paths.previousTree), described(c.after.previous)) << c.why;
        EXPECT_EQ(describeTree(paths.newTree), described(c.after.newTree)) << c.why;
        EXPECT_EQ(test::readFile(paths.result), c.resultAfter) << c.why;
        // Each row here ends in a successful recovery, so the journal has to go even when its
        // content could not be read.
        EXPECT_FALSE(test::present(paths.journal)) << c.why;
    }
}

TEST(Recovery, AJournalOfAnotherInstallIsLeftAlone) {
    // Two installs share one state folder. The first died after its first rename: its install is
    // missing, the journal says so. The second's recovery must not consume that journal.
    struct Case {
        std::string install; // the journal's install field ("" for a journal of the older form)
        // This decides whether somebody still needs the journal. If the named install has no trees
        // left, there is nothing another recovery could restore, and the journal is treated as
        // this install's own.
        bool otherFolders;   // the named install still has its trees
        bool foreign;
        const char *why;
    };
    const fs::path root = test::freshFolder("recovery-foreign");
    const UpdateJob first = test::makeJob(root);
    // The copy keeps the first job's state folder, so both jobs look at the same journal file.
    // Only the install path differs, and its last part contains a space that the journal's install
    // field has to carry intact.
    UpdateJob second = first;
    second.install = root / "Apps" / "Radio Two";
    // The journal is foreign only if it names another install and that install still has trees.
    // The first and last rows hold the same journal text and differ only in those trees, so they
    // show that the name alone does not decide.
    const Case cases[] = {
        {utf8Of(installFolderOf(first.install)), true, true, "the first install's journal"},
        {utf8Of(installFolderOf(second.install)), true, false, "this install's own journal"},
        {"", true, false, "an older journal names no install"},
        {utf8Of(installFolderOf(first.install)), false, false,
         "the named install is gone with all its trees (moved together with the state folder)"},
    };
    for (const Case &c : cases) {
        // The jobs were built once, before the loop, and refer to this root. It is emptied here so
        // that no trees or journal of the previous row remain.
        fs::remove_all(root);
        const SwapPaths firstPaths = swapPathsFor(first);
        // The first install's folder is deliberately not created: a missing install with a
        // previous and a new tree beside it is the state after the first rename.
        if (c.otherFolders) {
            test::writeTree(firstPaths.previousTree, test::oldTree());
            test::writeTree(firstPaths.newTree, test::newTree());
        }
        test::writeTree(second.install, test::oldTree());
        // An empty install field gives the older form "swap-1 2.0". Otherwise journalTag builds
        // the text from the version and the install folder, with an empty identity, so the
        // identity plays no part in this test.
        const std::string journal =
            "swap-1 " + (c.install.empty() ? std::string("2.0") : journalTag("2.0", c.install, ""));
        test::writeFile(firstPaths.journal, journal);
        FakeWorld world;
        Platform platform = test::makeFakePlatform(world, second);
        // The overload with a report lets the caller tell two kinds of false apart: a journal that
        // belongs to another install, and a recovery that was tried and failed.
        RecoveryReport report;
        EXPECT_EQ(recoverFromJournal(second, platform, report), !c.foreign) << c.why;
        EXPECT_EQ(report.foreignJournal, c.foreign) << c.why;
        EXPECT_EQ(test::present(firstPaths.journal), c.foreign) << c.why;
        EXPECT_EQ(describeTree(second.install), "old") << c.why;
        if (c.otherFolders) {
            // Checked in the rows where the journal is consumed too: finishing this install's
            // recovery must not touch the previous tree that the first install needs to come back.
            EXPECT_EQ(describeTree(firstPaths.previousTree), "old") << c.why;
        }
        if (c.foreign) {
            EXPECT_TRUE(std::any_of(world.log.begin(), world.log.end(), [](const std::string &l) {
                return l.starts_with("the swap journal belongs to another install (");
            })) << c.why;
        }
    }
}

// One row of the repair table, filled by position. It lists the answers the fake gives, what the
// repair may ask for, and what must be left on disk and in the log.
struct RepairCase {
    const char *journal;
    Layout before;
    // The first answer is for the wait before the recovery, the second for the check after a
    // failed recovery. True means that no client is running from the install.
    std::vector<bool> waits;          // answers of waitForOldClient, in order
    bool withWait;                    // waitForOldClient is set
    bool quiet;                       // runRepair's result
    // Compared as a whole, so number and order count as well. 300000 ms is the five-minute wait
    // before the recovery; 0 only looks whether a client is running at that moment.
    std::vector<Milliseconds> limits; // limits asked of waitForOldClient
    int arms, disarms;
    std::string result; // result file afterwards ("" for none)
    std::string logLine;
    const char *why;
};

// The two swap-2 rows with a wait differ only in the second answer. After the failed recovery,
// {true, true} means that no client is in the way, so the repair returns false and logs that it
// could not restore the install. With {true, false} a client has started meanwhile, so it ends
// quietly and waits for the next logon. Both stay armed and keep the journal.
const RepairCase kRepairCases[] = {
    // clang-format off
    // journal       before                                waits          wait?  quiet  limits       arms  disarms  result              log line        why
    {nullptr,        {New, Old, Nothing, Nothing},         {},            true,  true,  {},          0,    1,       "",                 "",             "a plan without journal: disarm and end"},
    {"selftest 2.0", {New, Old, Nothing, Nothing},         {true},        true,  true,  {300000},    1,    1,       "SwapUndone 2.0\n", kRepaired,      "an interrupted self-test is undone"},
    {"placing 2.0",  {Old, Nothing, New, Nothing},         {true},        true,  true,  {300000},    1,    1,       "",                 kNothingMoved,  "a placing journal only needs cleaning"},
    {"selftest 2.0", {New, Old, Nothing, Nothing},         {false},       true,  true,  {300000},    1,    0,       "",                 kClientRuns,    "the client keeps running from the install"},
    {"swap-2 2.0",   {Nothing, Nothing, Nothing, Nothing}, {true, true},  true,  false, {300000, 0}, 1,    0,       "",                 kNotRestored,   "recovery fails with no client running"},
    {"swap-2 2.0",   {Nothing, Nothing, Nothing, Nothing}, {true, false}, true,  true,  {300000, 0}, 1,    0,       "",                 kClientStarted, "recovery fails while a client has started"},
    {"swap-2 2.0",   {Nothing, Nothing, Nothing, Nothing}, {},            false, false, {},          1,    0,       "",                 kNotRestored,   "recovery fails without a wait operation"},
    // clang-format on
};

// Runs the whole repair and not just the recovery, so the waiting, the arming for the next logon
// and the final message are checked together with the files.
TEST(Repair, DecisionsAroundTheRecovery) {
    for (const RepairCase &c : kRepairCases) {
        const fs::path root = test::freshFolder("repair-case");
        const UpdateJob job = test::makeJob(root);
        const SwapPaths paths = swapPathsFor(job);
        placeLayout(job, paths, c.before);
        if (c.journal) {
            test::writeFile(paths.journal, c.journal);
        }
        FakeWorld world;
        world.waitResults = c.waits;
        // When this is false the platform has no waitForOldClient. The repair then goes straight
        // to the recovery and no limits are recorded.
        world.withWait = c.withWait;
        Platform platform = test::makeFakePlatform(world, job);

        EXPECT_EQ(runRepair(job, platform), c.quiet) << c.why;
        EXPECT_EQ(world.waits, c.limits) << c.why;
        EXPECT_EQ(world.arms, c.arms) << c.why;
        EXPECT_EQ(world.disarms, c.disarms) << c.why;
        EXPECT_EQ(test::readFile(paths.result), c.result) << c.why;
        const bool armed = test::present(test::armMarkerFor(job));
        // The marker has to agree with the calls counted. With 1 arm and 1 disarm it is gone; with
        // 1 arm and 0 disarms it remains, so the repair runs again at the next logon.
        EXPECT_EQ(armed, c.arms > 0 && c.disarms == 0) << c.why << ": armed while work remains";
        // Journal and disarming go together: a repair that disarmed leaves no journal, and one
        // that stays armed still has the journal it will need next time.
        EXPECT_EQ(test::present(paths.journal), c.disarms == 0 && c.journal != nullptr) << c.why;
        if (!c.logLine.empty()) {
            // This looks for the complete line, unlike the recovery test, which accepts a matching
            // start.
            EXPECT_TRUE(std::find(world.log.begin(), world.log.end(), c.logLine) != world.log.end())
                << c.why << ": log lacks \"" << c.logLine << "\"";
        }
    }
}

} // namespace
} // namespace CorvaneSDR::updater
