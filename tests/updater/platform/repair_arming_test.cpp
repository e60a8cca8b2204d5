// Arming and disarming of the logon repair, read back from the system.
#include "updater/platform/repair_arming.h"

#include "updater/platform/processes.h"

#include "tests/updater/platform/test_support.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::freshFolder;
using test::readFile;
using test::registeredRepairCommand;
using test::utf8;

// Arms the logon repair for a job and reads the result back from the system and from
// "repair-plan.txt" in the state folder. The fixture starts and ends each test without a
// registered entry, so what a test finds was put there by its own calls. The tests cover the exact
// command, the length limit, what a started run does to its entry and, outside Windows, the
// quoting of the autostart line.
class RepairArming : public ::testing::Test {
  protected:
    // The order matters: the entry is moved to its private place first, otherwise the unregister
    // call would act on the user's own entry on POSIX.
    void SetUp() override {
        test::isolateRepairRegistration();
        unregisterRepairCommand();
    }
    // Runs after a failed ASSERT too. On Windows the entry lies in the user's real RunOnce key,
    // and one left behind would be run at the next logon.
    void TearDown() override { unregisterRepairCommand(); }
};

// The command the logon runs, in the system's own syntax, for a path without blanks or special
// characters as program and `stateDir` (which may hold blanks).
std::string expectedCommand(const std::string &stateDir) {
    const std::string program = utf8(ownExecutablePath());
    const std::string quoted =
        stateDir.find(' ') != std::string::npos ? "\"" + stateDir + "\"" : stateDir;
    return program + " --protocol 1 --repair --state-dir " + quoted;
}

TEST_F(RepairArming, WritesThePlanAndTheExactLogonCommand) {
    UpdateJob job;
    job.install = fs::path(u8"C:/Apps/Radio \u00fc");
    // The blank in the folder name makes expectedCommand put quotes around the state folder.
    job.stateDir = freshFolder("arm/state dir");
    job.version = "2.4.1";
    ASSERT_TRUE(armLogonRepair(job));
    EXPECT_EQ(readFile(job.stateDir / "repair-plan.txt"), "C:/Apps/Radio \xc3\xbc\n2.4.1\n")
        << "install path as UTF-8, version, each ended by a line feed";
    const std::optional<std::string> command = registeredRepairCommand();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(*command, expectedCommand(utf8(job.stateDir)));

    disarmLogonRepair(job);
    EXPECT_FALSE(registeredRepairCommand().has_value());
    EXPECT_FALSE(fs::exists(job.stateDir / "repair-plan.txt"));
    disarmLogonRepair(job); // nothing armed: harmless
}

TEST_F(RepairArming, CommandLineMustStayShorterThan260Characters) {
    const fs::path base = freshFolder("limit");
    // The length of everything but the state folder's text. If the line is 150 characters with a
    // base of 60, `fixed` is 90.
    const std::size_t fixed =
        buildCommandLine(ownExecutablePath(), repairArguments(base)).size() - base.wstring().size();
    // Keeps the unsigned subtraction `c.length - fixed` below from wrapping around, with a few
    // characters to spare.
    ASSERT_LT(fixed + 10, repairCommandLineLimit) << "the test program's path is too long";
    struct Case {
        std::size_t length;
        bool armed;
        const char *why;
    } cases[] = {
        {repairCommandLineLimit - 1, true, "259 characters: armed"},
        {repairCommandLineLimit, false, "260 characters: refused"},
        {repairCommandLineLimit + 40, false, "longer: refused"},
    };
    for (const Case &c : cases) {
        // With `fixed` 90 and a base of 60, a line of 259 needs a folder text of 169: the base,
        // one separator and 108 times "s".
        const std::size_t folderLength = c.length - fixed;
        // base / "s" "xxx..." with no blanks, so the folder's text is exactly folderLength long.
        const std::size_t nameLength = folderLength - base.wstring().size() - 1;
        UpdateJob job;
        job.install = "C:/Apps/Radio";
        job.version = "2.4.1";
        job.stateDir = base / std::string(nameLength, 's');
        // Confirms the arithmetic with the real builder, so a wrong length cannot pass for a wrong
        // decision about the limit.
        ASSERT_EQ(buildCommandLine(ownExecutablePath(), repairArguments(job.stateDir)).size(),
                  c.length);
        // Removes the entry of the case before; otherwise the refused 260 would find the one armed
        // for 259.
        unregisterRepairCommand();
        EXPECT_EQ(armLogonRepair(job), c.armed) << c.why;
        // A refusal must leave nothing registered, not just return false.
        EXPECT_EQ(registeredRepairCommand().has_value(), c.armed) << c.why;
    }
}

TEST_F(RepairArming, ConsumingMakesTheEntryOneShot) {
    UpdateJob job;
    job.install = "C:/Apps/Radio";
    job.stateDir = freshFolder("consume");
    job.version = "2.4.1";
    ASSERT_TRUE(armLogonRepair(job));
    consumeRepairCommand();
#ifdef _WIN32
    EXPECT_TRUE(registeredRepairCommand().has_value())
        << "Windows itself deletes the RunOnce value before the run";
#else
    EXPECT_FALSE(registeredRepairCommand().has_value())
        << "the autostart entry would run at every logon: the run removes it";
#endif
    EXPECT_TRUE(fs::exists(job.stateDir / "repair-plan.txt")) << "the plan stays for the run";
}

#ifndef _WIN32
// Two layers of escaping lie on each other: quoting inside the Exec value, then the escaping of
// backslashes in the entry file's strings. A single backslash thus becomes two and then four,
// while a dollar or quote gets one backslash that is then doubled.
TEST_F(RepairArming, AutostartExecLineFollowsTheDesktopEntryQuoting) {
    struct Case {
        std::wstring argument;
        std::string expected;
        const char *why;
    } cases[] = {
        {L"/home/op/state", "/home/op/state", "plain: unquoted"},
        {L"/home/op/my state", "\"/home/op/my state\"", "blank: quoted"},
        {L"/home/op/$HOME", "\"/home/op/\\\\$HOME\"", "dollar: escaped inside quotes"},
        {L"/home/op/a\"b", "\"/home/op/a\\\\\"b\"", "quote: escaped inside quotes"},
        {L"/home/op/a\\b", "\"/home/op/a\\\\\\\\b\"", "backslash: escaped, then doubled"},
        {L"/home/op/100%", "/home/op/100%%", "percent: doubled (field codes)"},
        {L"", "\"\"", "empty: two quotes"},
    };
    for (const Case &c : cases) {
        // Nothing is unregistered between the cases, so each registration has to replace the entry
        // before it.
        ASSERT_TRUE(registerRepairCommand("/opt/Corvane SDR/CorvaneSDRUpdater",
                                          {L"--state-dir", c.argument}))
            << c.why;
        EXPECT_EQ(registeredRepairCommand().value_or("<none>"),
                  "\"/opt/Corvane SDR/CorvaneSDRUpdater\" --state-dir " + c.expected)
            << c.why;
    }
    // Clears the last case's entry, so that the final check shows the refused call wrote nothing.
    unregisterRepairCommand();
    EXPECT_FALSE(registerRepairCommand("/opt/x/CorvaneSDRUpdater", {L"--state-dir", L"/a\nb"}))
        << "a line feed cannot be written into the entry";
    EXPECT_FALSE(registeredRepairCommand().has_value());
}
#endif

} // namespace
} // namespace CorvaneSDR::updater
