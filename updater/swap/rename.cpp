// Folder renames of the swap and the recovery, with retries for files held open by others.
#include "updater/swap/rename.h"

#include "updater/swap/folders.h"
#include "updater/swap/layout.h"

#include <chrono>

namespace CorvaneSDR::updater {

namespace {

constexpr Milliseconds kRetryPause = 250;

} // namespace

void renamePath(Platform &platform, const std::filesystem::path &from,
                const std::filesystem::path &to, std::error_code &error) {
    // Cleared first, so an override that writes `error` only on failure cannot leave an old error
    // standing after a success.
    error.clear();
    if (platform.renameOverride) {
        platform.renameOverride(from, to, error);
    } else {
        systemRename(from, to, error);
    }
}

bool renameWithRetry(Platform &platform, const std::filesystem::path &from,
                     const std::filesystem::path &to, Milliseconds limit) {
    const TimePoint start = platform.now();
    const TimePoint deadline = start + std::chrono::milliseconds(limit);
    std::error_code error;
    renamePath(platform, from, to, error);
    // Every error is retried, even one that waiting cannot cure, such as a missing source; that
    // failure costs the caller the whole limit.
    while (error) {
        // Tested only after a failed attempt, so a limit of 0 still gives one attempt. With quick
        // renames and a limit of 600, attempts start at 0, 250, 500 and 750 ms, the last one past
        // the limit.
        if (platform.now() >= deadline) {
            platform.log("rename " + utf8Of(from) + " -> " + utf8Of(to) +
                         " failed: " + error.message());
            return false;
        }
        platform.sleepFor(kRetryPause);
        renamePath(platform, from, to, error);
    }
    return true;
}

} // namespace CorvaneSDR::updater
