// Platform: the optional operations' meaning when empty, the default operations and the per-mode
// process operations.
#include "updater/platform/platform.h"

#include "updater/platform/files.h"
#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"
#include "updater/platform/run_lock.h"

#include <thread>

namespace CorvaneSDR::updater {

// Gives the updater's replaceable operations their behaviour: small helpers settle what an unset
// optional operation means, makeDefaultPlatform fills in those common to both modes, and
// addInstallOperations or addRepairOperations adds the ones for a single mode. The mode functions
// run on the Platform in its final place, because the waits they install keep a reference to it
// and call its log or sleepFor later.
bool oldClientGone(Platform &platform, Milliseconds limit) {
    return !platform.waitForOldClient || platform.waitForOldClient(limit);
}

bool armRepairIfSet(Platform &platform) {
    return !platform.armRepair || platform.armRepair();
}

void disarmRepairIfSet(Platform &platform) {
    if (platform.disarmRepair) {
        platform.disarmRepair();
    }
}

std::string fileIdentityIfSet(Platform &platform, const std::filesystem::path &path) {
    return platform.fileIdentity ? platform.fileIdentity(path) : std::string();
}

bool hasFileIdentities(const Platform &platform) {
    return bool(platform.fileIdentity);
}

// The lambdas hold `job` and `log` by reference, so both must outlive the result. None refers to
// the local `platform`, which is why it can be returned by value.
Platform makeDefaultPlatform(const UpdateJob &job, std::ostream &log) {
    Platform platform;
    platform.sleepFor = [](Milliseconds duration) {
        if (duration > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(duration));
        }
    };
    platform.now = [] { return std::chrono::steady_clock::now(); };
    platform.log = [&log](const std::string &text) {
        log << text << '\n';
        // Flushed after each line, so that earlier lines don't sit in the stream's buffer if the
        // updater ends abruptly.
        log.flush();
    };
    platform.writeFileAtomic = writeFileDurably;
    platform.armRepair = [&job] { return armLogonRepair(job); };
    platform.disarmRepair = [&job] { disarmLogonRepair(job); };
    platform.fileIdentity = fileIdentityOf;
    platform.tryLockRun = [&job] { return tryLockRunOf(job.install, job.stateDir); };
    return platform;
}

void addInstallOperations(Platform &platform, const UpdateJob &job, std::uint32_t waitPid) {
    // `waitPid` is captured by value because the parameter is gone by the time the wait runs.
    platform.waitForOldClient = [&platform, waitPid](Milliseconds limit) {
        if (waitPid == 0) {
            return true; // the client named no process to wait for
        }
        const std::string process = "the old client (process " + std::to_string(waitPid) + ")";
        platform.log("waiting up to " + std::to_string(limit) + " ms for " + process + " to end");
        const bool gone = waitForProcessExit(waitPid, limit);
        platform.log(gone ? process + " has ended"
                          : process + " is still running after " + std::to_string(limit) + " ms");
        return gone;
    };
    platform.launch = [&job](const std::filesystem::path &executable,
                             const std::vector<std::filesystem::path> &arguments) {
        // Callers give only the program and its arguments; the install folder is the working
        // directory.
        return launchProcess(executable, arguments, job.install);
    };
    platform.hasExited = processHasExited;
    platform.terminate = terminateProcess;
}

void addRepairOperations(Platform &platform, const UpdateJob &job) {
    // The deadline comes from the steady clock itself; only the pause goes through the Platform,
    // so a test can watch the polling without changing how long the wait lasts.
    platform.waitForOldClient = [&platform, &job](Milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        // The client is looked for before the deadline is tested, so even a limit of 0 makes one
        // check. With a limit of 2500 and real pauses, checks fall at about 0, 1000, 2000 and 3000
        // ms: the wait can overrun by up to one pause, and a client that ends during that last
        // pause still counts as gone.
        while (isClientRunningFrom(job.install)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            platform.sleepFor(1000);
        }
        return true;
    };
}

} // namespace CorvaneSDR::updater
