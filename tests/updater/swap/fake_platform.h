// A scripted Platform for the swap tests: a clock that only moves when the swap sleeps, an
// in-process self-test client, an arming that writes the plan and a marker file, failures that a
// test can inject per operation, and a record of every call and log line.
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// What the fake self-test client does when it is started with "--update-selftest".
enum class FakeClient {
    Pass,              // writes the version, exits
    PassCrLf,          // writes the version and "\r\n", exits
    Wrong,             // writes another version, exits
    Silent,            // writes nothing, exits
    Hang,              // writes nothing, never exits
    PassHang,          // writes the version, never exits
    NoStart,           // the launch fails
    SilentLeavesChild, // writes nothing, exits, and leaves a child that holds the install open
                       // (its renames fail) until terminate ends what the client started
};

// The run lock as several fake runs of one test share it: who holds it, empty when free.
struct FakeRunLock {
    std::string holder;
};

struct FakeWorld {
    // Behaviour.
    FakeClient client = FakeClient::Pass;
    int pollsUntilExit = 0;        // hasExited answers false this many times first
    bool realClock = false;        // now/sleepFor use the steady clock and real sleeps
    bool oldClientGone = true;     // result of waitForOldClient ...
    std::vector<bool> waitResults; // ... unless these are left (used first to last)
    bool withWait = true;          // waitForOldClient set (else empty operation)
    bool armSucceeds = true;       // result of armRepair
    bool withIdentity = true;      // fileIdentity set (else empty operation)
    bool withAtomicWriter = true;  // writeFileAtomic set (else empty operation)
    bool withArming = true;        // armRepair and disarmRepair set
    std::function<bool(const std::string &text)> journalWriteFails; // by journal text
    std::function<std::error_code(const std::filesystem::path &from,
                                  const std::filesystem::path &to)>
        renameError;                                                        // injected
    bool withRunLock = true;                                                // tryLockRun set
    std::shared_ptr<FakeRunLock> runLock = std::make_shared<FakeRunLock>(); // share to race runs
    std::string runName = "process 100"; // what this run leaves as the holder
    int lockBusyAttempts = 0;            // tryLockRun finds "process 4242" holding it this often
    // Called when the self-test client starts (before it reports): lets a test start a second run
    // at that instant, deterministically.
    std::function<void()> onSelfTestStart;

    // Record.
    std::vector<std::string> log;
    std::vector<std::string> journalWrites;
    std::vector<std::vector<std::string>> launches; // executable, then the arguments (UTF-8)
    std::vector<Milliseconds> waits;                // limits passed to waitForOldClient
    int terminations = 0;
    int lockAttempts = 0;
    bool leftoverHoldsInstall = false; // a child of the self-test client still runs
    int arms = 0;
    int disarms = 0;
    TimePoint clock{};
};

// The fake "RunOnce value": a marker file beside the state folder.
std::filesystem::path armMarkerFor(const UpdateJob &job);

// All twelve operations (launch, hasExited and terminate included) acting on `world` and the disk.
Platform makeFakePlatform(FakeWorld &world, const UpdateJob &job);

// A job under `root`: install root/Apps/Radio, staged root/Download/Radio-2.0, state root/State,
// version "2.0", short rename limit.
UpdateJob makeJob(const std::filesystem::path &root);

// Writes the old tree to the install and the new tree to the staged folder.
void prepareSwap(const UpdateJob &job);

} // namespace CorvaneSDR::updater::test
