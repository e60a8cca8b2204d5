// Process operations against real children: the stand-in client started, polled, killed, waited
// for and found by its folder.
#include "updater/platform/processes.h"

#include "tests/updater/platform/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace CorvaneSDR::updater {
namespace {

namespace fs = std::filesystem;
using test::ChildGuard;
using test::freshFolder;
using test::installClient;
using test::readFile;
using test::waitUntilExited;

// Lines of the client's "last-run.txt": working directory, bracketed arguments.
struct LastRun {
    std::string workingDirectory;
    std::string arguments;
};

// Only the first two lines are read, and a missing file reads as empty text, so both fields then
// stay empty and the comparison in the test fails instead of this helper.
LastRun lastRunIn(const fs::path &folder) {
    std::istringstream lines(readFile(folder / "last-run.txt"));
    LastRun run;
    std::getline(lines, run.workingDirectory);
    std::getline(lines, run.arguments);
    return run;
}

// The client is started, still running, for a test that needs it to hang.
Process startHanging(const fs::path &executable) {
    // The working directory is the client's own folder, so the marker is looked for beside the
    // executable. That folder must be fresh: a "last-run.txt" left by an earlier run would end the
    // wait at once.
    Process process = launchProcess(executable, {"--hang"}, executable.parent_path());
    const fs::path marker = executable.parent_path() / "last-run.txt";
    // The marker shows that the child has come far enough to write its report. After 30 s the loop
    // gives up and the process is returned all the same, so callers check the handle and the state
    // themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process;
}

TEST(LaunchProcess, PassesEachArgumentIntactAndStartsInTheWorkingDirectory) {
    const fs::path folder = freshFolder("launch/install dir");
    const fs::path client = installClient(folder);
    const fs::path elsewhere = freshFolder("launch/work dir");
    // Each element strains another part of the quoting: a blank, an inner quote, a trailing
    // backslash, two backslashes before a quote, an empty argument and a tab. The empty one must
    // arrive as "[]" and not vanish.
    const std::vector<fs::path> arguments = {
        "plain", "with blank", "quote\"inside", "trailing\\", "two\\\\\"quote", "", "tab\there",
    };
    const Process process = launchProcess(client, arguments, elsewhere);
    ASSERT_TRUE(process.handle);
    EXPECT_NE(processIdOf(process), 0u);
    // The report is read only after the end, so a half-written file cannot be taken for a wrong
    // argument.
    ASSERT_TRUE(waitUntilExited(process));

    // The client leaves its report beside its executable, not in its working directory, so it is
    // read from `folder` although the client was started in `elsewhere`.
    const LastRun run = lastRunIn(folder);
    EXPECT_EQ(run.arguments,
              "[plain][with blank][quote\"inside][trailing\\][two\\\\\"quote][][tab\there]");
    // Compares the folders themselves and not their text, so another spelling of the same folder
    // passes.
    EXPECT_TRUE(fs::equivalent(run.workingDirectory, elsewhere))
        << "started in " << run.workingDirectory;
    // The whole file must be this one line, so a second line in it would fail the test too.
    EXPECT_EQ(readFile(folder / "started.txt"), run.arguments + "\n");
}

TEST(LaunchProcess, ReportsFailureWithAnEmptyProcess) {
    const fs::path folder = freshFolder("launch-fail");
    const fs::path client = installClient(folder);
    struct Case {
        fs::path executable;
        fs::path workingDirectory;
        const char *why;
    } cases[] = {
        {folder / "missing.exe", folder, "no such program"},
        {client, folder / "missing-folder", "no such working directory"},
    };
    // One case fails on the program and the other on the working directory. Both must give the
    // same result, a Process without a handle, which processHasExited reports as ended, so a
    // polling loop on it stops at once.
    for (const Case &c : cases) {
        const Process process = launchProcess(c.executable, {}, c.workingDirectory);
        EXPECT_FALSE(process.handle) << c.why;
        EXPECT_TRUE(processHasExited(process)) << c.why << ": an empty Process counts as ended";
    }
    // The second case names a real client, so this shows that a bad working directory stops the
    // start itself and does not let the client run somewhere else.
    EXPECT_FALSE(fs::exists(folder / "started.txt")) << "the client never ran";
}

TEST(ProcessLifetime, HangingChildIsRunningUntilTerminated) {
    const fs::path client = installClient(freshFolder("hang"));
    // The guard owns the child from here on: a failed ASSERT returns from the test, and the
    // destructor still kills the hanging client.
    ChildGuard child{startHanging(client)};
    ASSERT_TRUE(child.process.handle);
    EXPECT_FALSE(processHasExited(child.process));
    // The id is kept as a plain number so that it can be asked about after terminateProcess has
    // dealt with the Process.
    const std::uint32_t pid = processIdOf(child.process);
    EXPECT_FALSE(waitForProcessExit(pid, 300)) << "still running after the limit";

    terminateProcess(child.process);
    EXPECT_TRUE(processHasExited(child.process)) << "terminate waits for the end";
    // A limit of 0 leaves no time to wait, so the id must count as gone already when
    // terminateProcess returns.
    EXPECT_TRUE(waitForProcessExit(pid, 0)) << "gone";
}

TEST(ProcessLifetime, TerminateEndsWhatAnEndedChildLeftBehind) {
    // A self-test client that starts a hanging copy of itself in its folder and exits: terminate
    // of the ended client must end the copy too (it would hold the install folder).
    const fs::path folder = freshFolder("leftover");
    const fs::path client = installClient(folder);
    {
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before the client starts and reads its mode.
        std::ofstream(folder / "selftest-mode.txt") << "spawn-silent";
        std::ofstream(folder / "version.txt") << "2.0";
    }
    const Process process =
        launchProcess(client, {fs::path("--update-selftest"), folder / "report.txt"}, folder);
    ASSERT_TRUE(process.handle);
    // The first client must have ended before terminateProcess is called, since the case under
    // test is an ended process with a living child. Its end also means that "child-pid.txt" can be
    // read.
    ASSERT_TRUE(waitUntilExited(process));
    const std::string childPid = readFile(folder / "child-pid.txt");
    ASSERT_FALSE(childPid.empty()) << "the client started its child";
    // Without this check the loop below could report success for a child that never ran from the
    // folder.
    ASSERT_TRUE(isClientRunningFrom(folder)) << "the child runs from the folder";
    terminateProcess(process);
    bool gone = false;
    for (int i = 0; i < 3000 && !gone; ++i) { // the kill is asynchronous: up to 30 s
        gone = !isClientRunningFrom(folder);
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(gone) << "child " << childPid << " still runs from " << test::utf8(folder);
}

TEST(WaitForProcessExit, TrueAtOnceForIdsThatNameNoProcess) {
    // Read as signed 32-bit numbers these are 0, -1 and -2147483648. POSIX kill takes such values
    // as process groups or as every process, not as one process, so they must be caught before any
    // system call of that kind.
    const std::uint32_t ids[] = {0u, 4294967295u, 2147483648u};
    for (const std::uint32_t id : ids) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitForProcessExit(id, 60000)) << id;
        // The bound lies well under the limit passed above, so an answer that came only from
        // running out of time would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
            << id << " must not wait for the limit";
    }
}

TEST(WaitForProcessExit, AnIdThatNowBelongsToAnotherProgramIsNotWaitedFor) {
    // The client's id, reused by an unrelated program after the client ended: that program must
    // not hold the update up. A hanging client under its own name is waited for.
    const fs::path root = freshFolder("wait-reused");
    struct Case {
        std::string fileName;
        bool gone;
        const char *why;
    } cases[] = {
        {"Other.exe", true, "another program has the id: the client is gone"},
        {"CorvaneSDR.exe", false, "the client itself still runs"},
    };
    for (const Case &c : cases) {
        // Each case gets a folder named after its program, such as
        // wait-reused/Other.exe/Other.exe, so the marker of one case cannot end the wait of the
        // next.
        ChildGuard child{startHanging(installClient(root / c.fileName, c.fileName))};
        ASSERT_TRUE(child.process.handle) << c.why;
        EXPECT_EQ(waitForProcessExit(processIdOf(child.process), 1000), c.gone) << c.why;
        // For Other.exe this shows that the true result came from the program's name and not from
        // the process having ended.
        EXPECT_FALSE(processHasExited(child.process)) << c.why << ": it kept running";
        terminateProcess(child.process);
    }
}

TEST(WaitForProcessExit, TrueWhenTheProcessEndsWithinTheLimit) {
    const fs::path folder = freshFolder("wait-exit");
    // Without "--hang" the client runs to its end on its own.
    const Process process = launchProcess(installClient(folder), {}, folder);
    ASSERT_TRUE(process.handle);
    // The child ends by itself; nobody has collected it yet.
    EXPECT_TRUE(waitForProcessExit(processIdOf(process), 60000));
    // Shows that the client did run, so the wait was for a real process and its end.
    EXPECT_TRUE(fs::exists(folder / "started.txt"));
}

TEST(IsClientRunningFrom, OnlyAClientDirectlyInTheFolderCounts) {
    const fs::path root = freshFolder("running");
    const fs::path install = root / "Radio";
    // Three clients run at the same time, so each row below is asked while the near misses,
    // another name and a subfolder, are alive as well.
    ChildGuard client{startHanging(installClient(install))};
    ChildGuard renamed{startHanging(installClient(root / "Named", "Other.exe"))};
    ChildGuard nested{startHanging(installClient(root / "Outer" / "Inner"))};
    // This copy is never started: a client file alone must not count as a running client.
    installClient(root / "Idle");
    ASSERT_TRUE(client.process.handle && renamed.process.handle && nested.process.handle);

    // Dividing by "" adds the trailing separator. The folder "x" is never created, so a plain
    // lookup of "x/../Radio" can fail and the path has to be reduced first.
    struct Case {
        fs::path folder;
        bool expected;
        const char *why;
    } cases[] = {
        {install, true, "the client runs from this folder"},
        {root / "Radio" / "", true, "a trailing separator names the same folder"},
        {root / "x" / ".." / "Radio", true, "redundant elements are resolved"},
        {root / "Idle", false, "a client file that is not running"},
        {root / "Named", false, "another program name running from the folder"},
        {root / "Outer", false, "a client in a subfolder"},
        {root, false, "the parent of the client's folder"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isClientRunningFrom(c.folder), c.expected) << c.why << ": " << c.folder;
    }
    terminateProcess(client.process);
    // No polling is needed here, unlike for the leftover child above, because terminateProcess
    // waits for the end of the process it is given.
    EXPECT_FALSE(isClientRunningFrom(install)) << "after the client ended";
}

TEST(OwnExecutablePath, IsThisTestProgram) {
    const fs::path self = ownExecutablePath();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_TRUE(fs::is_regular_file(self)) << self;
    // The stem leaves out an extension such as ".exe", so one name fits every system. It must
    // match the name the test program is built under.
    EXPECT_EQ(self.stem(), "updater_platform_process");
}

} // namespace
} // namespace CorvaneSDR::updater
