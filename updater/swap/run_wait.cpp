// Waiting for the run lock of the install.
#include "updater/swap/run_wait.h"

#include <chrono>
#include <string>

namespace CorvaneSDR::updater {

namespace {

constexpr Milliseconds kLockPollPause = 250;

} // namespace

RunLock waitForRunLock(const UpdateJob &job, Platform &platform) {
    if (!platform.tryLockRun) {
        // A dummy non-null handle, because callers such as runRepair test `held` and would
        // otherwise postpone their work.
        return RunLock{std::make_shared<int>(0), {}};
    }
    RunLock lock = platform.tryLockRun();
    if (lock.held) {
        return lock;
    }
    const std::string limit = std::to_string(job.lockTimeout);
    platform.log("another updater run holds the install (" + lock.holder + "); waiting up to " +
                 limit + " ms for it to end");
    const TimePoint deadline = platform.now() + std::chrono::milliseconds(job.lockTimeout);
    for (;;) {
        // Tested before the pause, so a lockTimeout of 0 gives up after the single attempt above
        // without sleeping.
        if (platform.now() >= deadline) {
            platform.log("the other updater run (" + lock.holder +
                         ") still holds the install after " + limit + " ms; nothing was changed");
            // The empty `held` tells the caller to leave the journal and folders alone.
            return RunLock{{}, lock.holder};
        }
        platform.sleepFor(kLockPollPause);
        // Replaces `holder` as well, so the message at the deadline names the run seen last, which
        // may not be the one logged at the start.
        lock = platform.tryLockRun();
        if (lock.held) {
            platform.log("the other updater run has ended; going on");
            return lock;
        }
    }
}

} // namespace CorvaneSDR::updater
