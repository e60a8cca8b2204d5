// Platform: the twelve replaceable operations through which the updater touches processes, time,
// the log, durable files, the logon-repair arming and file identities. Owns only its callables;
// the defaults refer to the job, the log stream and (repair-mode wait) the Platform itself, which
// must outlive it, so it is built in place once and never copied. Called from the updater's single
// thread. Defaults report failure by their results; calling an empty operation throws
// std::bad_function_call.
#pragma once

#include "updater/main/update_job.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace CorvaneSDR::updater {

using TimePoint = std::chrono::steady_clock::time_point;

// A started process. Copies share the one operating-system handle, which is released with the last
// copy. An empty handle means the launch failed.
struct Process {
    std::shared_ptr<void> handle;
};

struct Platform {
    // 0: wait up to the limit until the old client is gone; true when it is gone.
    std::function<bool(Milliseconds)> waitForOldClient;
    // 1: start the program with the quoted command line; empty Process on failure.
    std::function<Process(const std::filesystem::path &executable,
                          const std::vector<std::filesystem::path> &arguments)>
        launch;
    // 2: true when the process has ended.
    std::function<bool(const Process &)> hasExited;
    // 3: kill the process and give it a moment to end.
    std::function<void(const Process &)> terminate;
    // 4: block for that long.
    std::function<void(Milliseconds)> sleepFor;
    // 5: current monotonic time.
    std::function<TimePoint()> now;
    // 6: append one line to the log.
    std::function<void(const std::string &)> log;
    // 7: rename; clear the error code on success, set it on failure. Never set by the program.
    std::function<void(const std::filesystem::path &from, const std::filesystem::path &to,
                       std::error_code &error)>
        renameOverride;
    // 8: replace the file's contents all-or-nothing, durably.
    std::function<bool(const std::filesystem::path &, const std::string &)> writeFileAtomic;
    // 9: arm the logon repair (plan file and RunOnce value).
    std::function<bool()> armRepair;
    // 10: remove the RunOnce value and the plan file.
    std::function<void()> disarmRepair;
    // 11: stable identity of a file (survives renames of its folder); empty when unknown.
    std::function<std::string(const std::filesystem::path &)> fileIdentity;
};

// Operations 4, 5, 6, 8, 9, 10 and 11 with their defaults; 0-3 and 7 stay empty.
Platform makeDefaultPlatform(const UpdateJob &job, std::ostream &log);

// Install mode: 0 waits for the process `waitPid` to exit; 1-3 get their defaults.
void addInstallOperations(Platform &platform, const UpdateJob &job, std::uint32_t waitPid);

// Repair mode: 0 waits while a client runs from the job's install folder, pausing 1000 ms through
// the Platform's own sleepFor between checks; 1-3 stay empty.
void addRepairOperations(Platform &platform, const UpdateJob &job);

} // namespace CorvaneSDR::updater
