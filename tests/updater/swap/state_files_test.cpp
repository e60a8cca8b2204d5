// State files: every format byte for byte, the journal and plan readers, the writers and the probe.
#include "tests/updater/swap/fake_platform.h"
#include "tests/updater/swap/trees.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/journal.h"
#include "updater/swap/layout.h"
#include "updater/swap/repair.h"
#include "updater/swap/state_files.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::freshFolder;
using test::readFile;
using test::writeFile;

// Pins the exact bytes of the journal, result and repair plan files and checks that the readers
// get back what the writers put there. Text builders such as journalLine, journalTag and
// repairPlanText are compared as strings first, then written to a fresh folder or parsed again.
// The readers are also fed torn, foreign and empty input, since an interrupted update can leave
// any state behind. Journal writes go through a fake Platform, so that a missing atomic writer and
// a failing write can be played out.
TEST(StateFiles, JournalLinesAreOneLineWithoutLineEnd) {
    const std::string id = "1a2b3c4d-0001000000004a5b";
    struct Case {
        JournalStep step;
        std::string text;
        std::string bytes;
        const char *why;
    };
    // The step word and one blank are put before the text, so Swap1 with the text "2.4.1 id=X"
    // gives "swap-1 2.4.1 id=X". stepTag leaves out the whole id field when the identity is empty.
    const Case cases[] = {
        {JournalStep::Placing, "2.4.1", "placing 2.4.1", "placing carries the bare version"},
        {JournalStep::Swap1, stepTag("2.4.1", id), "swap-1 2.4.1 id=" + id, "first rename"},
        {JournalStep::Swap2, stepTag("2.4.1", id), "swap-2 2.4.1 id=" + id, "second rename"},
        {JournalStep::SelfTest, stepTag("2.4.1", ""), "selftest 2.4.1", "no identity, no id="},
        {JournalStep::Rollback, stepTag("2.4.1", id), "rollback 2.4.1 id=" + id, "rollback"},
    };
    const fs::path root = freshFolder("journal-lines");
    UpdateJob job = test::makeJob(root);
    test::FakeWorld world;
    Platform platform = test::makeFakePlatform(world, job);
    const SwapPaths paths = swapPathsFor(job);
    for (const Case &c : cases) {
        const std::string line = journalLine(c.step, c.text);
        EXPECT_EQ(line, c.bytes) << c.why;
        ASSERT_TRUE(writeJournal(platform, paths, line)) << c.why;
        // The cases share one journal file, and the selftest line is shorter than the swap-2 line
        // before it, so a write that did not truncate would leave a visible tail.
        EXPECT_EQ(readFile(paths.journal), c.bytes) << c.why << ": replaced whole, not appended";
    }
}

// The late steps are swap-2, selftest and rollback. The swap-2 line is written before the new tree
// is renamed into place, so from that line on the install folder may hold the new tree; with
// swap-1 it cannot yet.
TEST(StateFiles, JournalReaderRecognisesLateStepsByPrefixAndSplitsTheIdentity) {
    struct Case {
        std::string text;
        bool late;
        std::string identity;
        const char *why;
    };
    // The identity is all that follows the first " id=", so "swap-2 2.0 id=abc id=def" yields "abc
    // id=def". A marker with nothing after it reads the same as no marker.
    const Case cases[] = {
        {"placing 2.0", false, "", "placing is early"},
        {"swap-1 2.0 id=abc", false, "abc", "swap-1 is early even with an identity"},
        {"swap-2 2.0", true, "", "swap-2 without identity"},
        {"swap-2 2.0 id=abc", true, "abc", "swap-2 with identity"},
        {"selftest", true, "", "the step word alone still counts"},
        {"selftest 2.0 id=a-b", true, "a-b", "self-test step"},
        {"rollback 2.0 id=", true, "", "identity marker with nothing after it"},
        {"swap-2 2.0 id=abc id=def", true, "abc id=def", "everything after the first marker"},
        {"swap-", false, "", "torn step word"},
        {"swa", false, "", "torn step word, shorter"},
        {"Swap-2 2.0", false, "", "step words are case-sensitive"},
        {" swap-2 2.0", false, "", "a leading blank is not the step"},
        {"", false, "", "empty (unreadable or missing) journal"},
        {"garbage\nswap-2", false, "", "unknown line"},
        {"swap-2x", true, "", "recognised by prefix only"},
    };
    for (const Case &c : cases) {
        // The reader reports no error: text it does not know gives false and an empty identity,
        // the same values as an early step without one.
        const JournalReading reading = readJournalText(c.text);
        EXPECT_EQ(reading.newTreeMayBeInstalled, c.late) << c.why;
        EXPECT_EQ(reading.identity, c.identity) << c.why;
    }
}

TEST(StateFiles, JournalInstallFieldHoldsNoBlankAndBothReadersFindTheirParts) {
    // The older reader takes the step by prefix and the identity after the first " id=": the
    // install field must keep both intact, whatever the path holds.
    struct Case {
        std::string install;
        std::string identity;
        std::string tag;
        const char *why;
    };
    // A blank, a percent sign and control bytes become %XX. The path "C:\x id=3\R" is written with
    // %20 before "id=3", so the marker, which starts with a blank, first matches at the real
    // identity. The percent sign is escaped too, otherwise a path that really contains "%20" would
    // be decoded to a blank.
    const Case cases[] = {
        {"C:\\Apps\\Radio", "abc", "2.0 install=C:\\Apps\\Radio id=abc", "a plain path"},
        {"C:\\My Apps\\Radio", "", "2.0 install=C:\\My%20Apps\\Radio", "a blank, no identity"},
        {"C:\\x id=3\\R", "abc", "2.0 install=C:\\x%20id=3\\R id=abc",
         "a path that holds the identity marker"},
        {"D:\\100%\\R", "abc", "2.0 install=D:\\100%25\\R id=abc", "a percent sign"},
        {"/srv/a\tb\nc", "", "2.0 install=/srv/a%09b%0Ac", "control bytes"},
        {"/r\xC3\xA5" "dio", "", "2.0 install=/r\xC3\xA5" "dio", "UTF-8 stays as it is"},
    };
    for (const Case &c : cases) {
        const std::string tag = journalTag("2.0", c.install, c.identity);
        EXPECT_EQ(tag, c.tag) << c.why;
        // The tag goes through a full journal line and back, so the decoded install must equal the
        // raw path, not the escaped one.
        const JournalReading reading = readJournalText(journalLine(JournalStep::SelfTest, tag));
        EXPECT_TRUE(reading.newTreeMayBeInstalled) << c.why;
        EXPECT_TRUE(reading.recognised) << c.why;
        EXPECT_EQ(reading.identity, c.identity) << c.why;
        EXPECT_EQ(reading.install, c.install) << c.why;
    }
    // Journals of the older form name no install; unreadable ones name no step.
    EXPECT_EQ(readJournalText("selftest 2.0 id=abc").install, "");
    // The flag recognised separates a known early step from text that names no step;
    // newTreeMayBeInstalled is false for both.
    EXPECT_TRUE(readJournalText("placing 2.0").recognised);
    // The string is built by count because a literal would end at its first zero byte.
    EXPECT_FALSE(readJournalText(std::string(8, '\0')).recognised);
    EXPECT_FALSE(readJournalText("").recognised);
}

// Trimming runs from the end over blanks, CR and LF in any mix and stops at the first other
// character, so "2.0 \n \r\n" becomes "2.0" while a trailing tab or zero byte stays.
TEST(StateFiles, TrimmedReaderDropsOnlyTrailingLineEndsAndBlanks) {
    struct Case {
        std::string bytes;
        std::string text;
        const char *why;
    };
    // The zero byte case passes its length explicitly, since a std::string made from a plain
    // literal would stop before that byte.
    const Case cases[] = {
        {"swap-2 2.0", "swap-2 2.0", "nothing to trim"},
        {"swap-2 2.0\r\n", "swap-2 2.0", "CR LF"},
        {"2.0 \n \r\n", "2.0", "mixed trailing blanks and line ends"},
        {" 2.0", " 2.0", "leading blanks stay"},
        {"2.0\t", "2.0\t", "tabs are not trimmed"},
        {"a\n\nb\n", "a\n\nb", "inner line ends stay"},
        {std::string("2.0\0", 4), std::string("2.0\0", 4), "a zero byte is kept"},
        {"\n\r ", "", "only trimmable characters"},
    };
    const fs::path folder = freshFolder("trimmed");
    for (const Case &c : cases) {
        writeFile(folder / "f.txt", c.bytes);
        EXPECT_EQ(readTrimmedFile(folder / "f.txt"), c.text) << c.why;
    }
    // A missing file reads like an empty one, so a caller cannot tell the two apart by the text.
    EXPECT_EQ(readTrimmedFile(folder / "missing.txt"), "") << "missing file";
}

TEST(StateFiles, ResultAndPlanBytes) {
    // Unlike a journal line, a result line ends with a line feed.
    EXPECT_EQ(resultLine("Updated", "2.4.1"), "Updated 2.4.1\n");
    EXPECT_EQ(resultLine("OldStillRunning", "2.0"), "OldStillRunning 2.0\n");
    // The u8 literal makes the path from UTF-8 whatever the narrow encoding of the platform is, so
    // the bytes expected below hold everywhere.
    const fs::path install =
        fs::path(u8"/Apps/R\u00e5dio/"); // not normalised: the plan keeps the path as given
    // The literal is split after \xA5 because the "d" of "dio" is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(repairPlanText(install, "2.0"), "/Apps/R\xC3\xA5"
                                              "dio/\n2.0\n");
}

TEST(StateFiles, PlanReaderAcceptsOnlyTwoNonEmptyLines) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string install;
        std::string version;
        const char *why;
    };
    // Lines are split at LF alone, so a file saved with CR LF yields the version "2.0\r", which
    // does not equal "2.0".
    const Case cases[] = {
        // clang-format off
        // bytes                         valid  install                  version  why
        {"/Apps/Radio\n2.0\n",           true,  "/Apps/Radio",           "2.0",   "as written"},
        {"/Apps/Radio\n2.0",             true,  "/Apps/Radio",           "2.0",   "last line without line feed"},
        {"/Apps/Radio\n2.0\r\n",         true,  "/Apps/Radio",           "2.0\r", "CR stays part of the version"},
        {"/Apps/Radio\n2.0\nmore\n",     true,  "/Apps/Radio",           "2.0",   "further lines are ignored"},
        {"/Apps/R\xC3\xA5" "dio\n2.0\n", true,  "/Apps/R\xC3\xA5" "dio", "2.0",   "UTF-8 path"},
        {"/Apps/Radio\n",                false, "",                      "",      "a single line"},
        {"/Apps/Radio",                  false, "",                      "",      "a single line without line feed"},
        {"\n2.0\n",                      false, "",                      "",      "empty install line"},
        {"/Apps/Radio\n\n",              false, "",                      "",      "empty version line"},
        {"",                             false, "",                      "",      "empty file"},
        {"/Apps/\xFF\n2.0\n",            false, "",                      "",      "install path not UTF-8"},
        // clang-format on
    };
    for (const Case &c : cases) {
        RepairPlan plan;
        ASSERT_EQ(parseRepairPlan(c.bytes, plan), c.valid) << c.why;
        // The content of the plan is checked for accepted input only; for rejected input this test
        // promises nothing about it.
        if (c.valid) {
            EXPECT_EQ(utf8Of(plan.install), c.install) << c.why;
            EXPECT_EQ(plan.version, c.version) << c.why;
        }
    }
}

TEST(StateFiles, ReadRepairPlanFillsTheJobOrLeavesItAlone) {
    const fs::path root = freshFolder("plan-job");
    UpdateJob job;
    job.stateDir = root / "State";
    // The marker values show whether a failed read has written to the job.
    job.install = "untouched";
    job.version = "untouched";
    EXPECT_FALSE(readRepairPlan(job)) << "missing plan";
    EXPECT_EQ(job.install, fs::path("untouched"));
    // The plan is written by the real formatter, so this also proves that writer and reader agree
    // on the format.
    writeFile(repairPlanPath(job.stateDir), repairPlanText(root / "Apps" / "Radio", "2.0"));
    ASSERT_TRUE(readRepairPlan(job));
    EXPECT_EQ(job.install, root / "Apps" / "Radio");
    EXPECT_EQ(job.version, "2.0");
}

TEST(StateFiles, ResultWriterCreatesFoldersReplacesAndLeavesNoTemporary) {
    const fs::path root = freshFolder("result-writer");
    const fs::path result = root / "not" / "yet" / "swap-result.txt";
    ASSERT_TRUE(writeResultFile(result, "Updated 2.0\n")) << "missing folders are created";
    EXPECT_EQ(readFile(result), "Updated 2.0\n");
    // The second write meets an existing result file and existing folders, which the first one did
    // not.
    ASSERT_TRUE(writeResultFile(result, "RolledBack 2.1\n"));
    EXPECT_EQ(readFile(result), "RolledBack 2.1\n") << "replaced, not appended";
    std::error_code ec;
    // The new content goes through a ".tmp" file beside the target, which must be gone after a
    // successful write.
    EXPECT_FALSE(fs::exists(root / "not" / "yet" / "swap-result.txt.tmp", ec));

    // A parent that is a file cannot hold the temporary file: false, nothing written.
    writeFile(root / "plainfile", "x");
    EXPECT_FALSE(writeResultFile(root / "plainfile" / "swap-result.txt", "Updated 2.0\n"));
    EXPECT_EQ(readFile(root / "plainfile"), "x");
}

TEST(StateFiles, WriteProbeCreatesAndRemovesItsFileBesideTheInstall) {
    const fs::path root = freshFolder("probe");
    test::writeTree(root / "Radio", test::oldTree());
    // The probe file is named after the install folder with ".write-probe" added and lies in the
    // parent, because that is where the swap has to create and rename folders.
    EXPECT_TRUE(writeProbe(root / "Radio"));
    std::error_code ec;
    EXPECT_FALSE(fs::exists(root / "Radio.write-probe", ec)) << "the probe removes its file";
    EXPECT_EQ(test::readTree(root / "Radio"), test::oldTree()) << "nothing inside the install";
    // The probe does not create a missing parent; it reports that nothing can be written there.
    EXPECT_FALSE(writeProbe(root / "missing-parent" / "Radio"));
}

// The two blocks share one journal path on purpose: the second relies on the "placing 2.0" that
// the first has written to show that a failed write leaves the former line intact.
TEST(StateFiles, JournalWriterFallsBackToTheStreamWriterAndLogsFailures) {
    const fs::path root = freshFolder("journal-writer");
    const UpdateJob job = test::makeJob(root);
    const SwapPaths paths = swapPathsFor(job);
    {
        test::FakeWorld world;
        world.withAtomicWriter = false;
        Platform platform = test::makeFakePlatform(world, job);
        ASSERT_TRUE(writeJournal(platform, paths, "placing 2.0"));
        EXPECT_EQ(readFile(paths.journal), "placing 2.0") << "stream writer when no atomic one";
    }
    {
        test::FakeWorld world;
        // The hook receives the journal text and returns true to make that write fail; here it
        // refuses every line.
        world.journalWriteFails = [](const std::string &) { return true; };
        Platform platform = test::makeFakePlatform(world, job);
        EXPECT_FALSE(writeJournal(platform, paths, "swap-2 2.0"));
        ASSERT_EQ(world.log.size(), 1u);
        EXPECT_EQ(world.log[0], "could not write the swap journal (swap-2 2.0)");
        EXPECT_EQ(readFile(paths.journal), "placing 2.0") << "a failed write changes nothing";
    }
}

} // namespace
} // namespace CorvaneSDR::updater
