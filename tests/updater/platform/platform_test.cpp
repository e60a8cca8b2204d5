// The assembled Platform: which operations each mode gets, the log operation, and the two waits
// for the old client with the default process operations.
#include "updater/platform/platform.h"

#include "updater/platform/processes.h"

#include "tests/updater/platform/test_support.h"

#include <gtest/gtest.h>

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

// Which of the twelve operations are set, in the record's order.
std::vector<bool> setOperations(const Platform &p) {
    // An empty operation converts to false. The expected lists in the next test match by position,
    // so a new or moved operation must change this list and those together.
    return {
        bool(p.waitForOldClient), bool(p.launch),    bool(p.hasExited),    bool(p.terminate),
        bool(p.sleepFor),         bool(p.now),       bool(p.log),          bool(p.renameOverride),
        bool(p.writeFileAtomic),  bool(p.armRepair), bool(p.disarmRepair), bool(p.fileIdentity)};
}

TEST(MakeDefaultPlatform, EachModeGetsItsOperations) {
    UpdateJob job;
    std::ostringstream log;
    const std::vector<bool> shared = {false, false, false, false, true, true,
                                      true,  false, true,  true,  true, true};
    const std::vector<bool> install = {true, true,  true, true, true, true,
                                       true, false, true, true, true, true};
    const std::vector<bool> repair = {true, false, false, false, true, true,
                                      true, false, true,  true,  true, true};

    // Every mode starts from the same defaults, and the add functions fill in operations on top.
    // Comparing all twelve positions also catches an operation that a mode should not have, such
    // as launch in repair mode.
    Platform defaults = makeDefaultPlatform(job, log);
    EXPECT_EQ(setOperations(defaults), shared)
        << "waitForOldClient, launch, hasExited, terminate and renameOverride stay empty";
    Platform installMode = makeDefaultPlatform(job, log);
    addInstallOperations(installMode, job, 0);
    EXPECT_EQ(setOperations(installMode), install)
        << "install mode adds waitForOldClient, launch, hasExited and terminate";
    Platform repairMode = makeDefaultPlatform(job, log);
    addRepairOperations(repairMode, job);
    EXPECT_EQ(setOperations(repairMode), repair) << "repair mode adds only waitForOldClient";
    EXPECT_THROW(repairMode.launch("CorvaneSDR.exe", {}), std::bad_function_call)
        << "an empty operation raises when called";
}

TEST(DefaultLog, WritesOneFlushedLinePerMessage) {
    const fs::path file = freshFolder("log") / "updater.log";
    // Binary mode keeps the line end as a single byte on Windows, which the exact comparisons
    // below rely on.
    std::ofstream stream(file, std::ios::binary | std::ios::app);
    UpdateJob job;
    Platform platform = makeDefaultPlatform(job, stream);
    platform.log("CorvaneSDRUpdater: installing 2.4.1");
    // The stream is still open here, so the text can be read back only because the log operation
    // flushes each line.
    EXPECT_EQ(readFile(file), "CorvaneSDRUpdater: installing 2.4.1\n")
        << "visible in the file before the stream is closed";
    platform.log("outcome: Updated 2.4.1");
    EXPECT_EQ(readFile(file), "CorvaneSDRUpdater: installing 2.4.1\noutcome: Updated 2.4.1\n");

    // Opening a file does not create its folder, so this stream starts in a failed state and
    // ignores writes. The check is simply that logging to it does not throw.
    std::ofstream unopened(freshFolder("log-missing") / "no-such-folder" / "updater.log");
    Platform lost = makeDefaultPlatform(job, unopened);
    lost.log("dropped"); // a log that could not be opened loses its lines quietly
}

TEST(InstallModeOperations, LaunchStartsInTheJobsInstallFolderAndTheWaitFollowsThePid) {
    UpdateJob job;
    job.install = freshFolder("install-mode/Radio");
    const fs::path client = installClient(job.install);
    const fs::path other = freshFolder("install-mode/other");
    std::ostringstream log;
    Platform platform = makeDefaultPlatform(job, log);
    addInstallOperations(platform, job, 0);
    EXPECT_TRUE(platform.waitForOldClient(0)) << "process id 0: nothing to wait for";

    // The program lies in one folder and the job's install folder is another, so the recorded
    // working directory shows which of the two launch used.
    const Process process = platform.launch(installClient(other), {"a b"});
    ASSERT_TRUE(process.handle);
    // The client writes last-run.txt while it runs, so reading must wait for its exit.
    ASSERT_TRUE(test::waitUntilExited(process));
    std::istringstream lines(readFile(other / "last-run.txt"));
    std::string workingDirectory;
    std::getline(lines, workingDirectory);
    // Comparing the folders themselves rather than their text allows for different spellings of
    // one path.
    EXPECT_TRUE(fs::equivalent(workingDirectory, job.install)) << workingDirectory;

    ChildGuard hanging{platform.launch(client, {"--hang"})};
    ASSERT_TRUE(hanging.process.handle);
    // The process id is given when the operations are added, so a second platform is built once
    // the hanging client has one.
    Platform waiting = makeDefaultPlatform(job, log);
    addInstallOperations(waiting, job, processIdOf(hanging.process));
    EXPECT_FALSE(waiting.waitForOldClient(200));
    EXPECT_FALSE(waiting.hasExited(hanging.process));
    waiting.terminate(hanging.process);
    // Nothing pauses between the two calls, so terminate must not return before the exit can be
    // observed.
    EXPECT_TRUE(waiting.hasExited(hanging.process));
    EXPECT_TRUE(waiting.waitForOldClient(0));
}

TEST(RepairModeOperations, WaitsWhileAClientRunsFromTheInstallPausingThroughThePlatform) {
    UpdateJob job;
    job.install = freshFolder("repair-mode/Radio");
    const fs::path client = installClient(job.install);
    std::ostringstream log;
    Platform platform = makeDefaultPlatform(job, log);
    addRepairOperations(platform, job);
    std::vector<Milliseconds> pauses;
    // The replacement is made after addRepairOperations and still takes effect, so the wait looks
    // up sleepFor in this platform object when it is called. It also really sleeps, which keeps
    // the recorded pauses in step with the clock.
    platform.sleepFor = [&pauses](Milliseconds duration) {
        pauses.push_back(duration);
        std::this_thread::sleep_for(std::chrono::milliseconds(duration));
    };
    EXPECT_TRUE(platform.waitForOldClient(0)) << "no client running: true with a single check";
    EXPECT_TRUE(pauses.empty());

    ChildGuard running{launchProcess(client, {"--hang"}, job.install)};
    ASSERT_TRUE(running.process.handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A started process may not be visible at once as running from the folder. Without this poll
    // the next check could find no client and return true. The deadline keeps a failed start from
    // hanging the test.
    while (!isClientRunningFrom(job.install) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(platform.waitForOldClient(0)) << "limit 0 with a client running: one check";
    EXPECT_TRUE(pauses.empty()) << "a limit of 0 never pauses";
    // With a limit of 1500 the first check finds the client, a full pause of 1000 follows, and 500
    // remain. Only the first pause is compared, so how the remainder is spent stays open.
    EXPECT_FALSE(platform.waitForOldClient(1500));
    // This has to be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.front(), 1000) << "one check per second";

    terminateProcess(running.process);
    EXPECT_TRUE(platform.waitForOldClient(0));
}

} // namespace
} // namespace CorvaneSDR::updater
