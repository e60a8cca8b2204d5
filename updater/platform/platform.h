// Platform: the twelve replaceable operations through which the updater touches processes, time,
// the log, durable files, the logon-repair arming and file identities. Owns only its callables;
// the defaults refer to the job, the log stream and (repair-mode wait) the Platform itself, which
// must outlive it, so it is built in place once and never copied. Called from the updater's single
// thread. Defaults report failure by their results; calling an empty required operation throws
// std::bad_function_call.
#pragma once

#include "updater/core/update_job.h"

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

// An exclusive hold on an install and its state folder for one run, released with the last copy
// (or by the system when the process dies). An empty `held` means it was not taken; `holder` then
// says who has it ("process 1234 ..."), as far as that can be known.
struct RunLock {
    std::shared_ptr<void> held;
    std::string holder;
};

// Each operation is either required or optional. Calling an empty required operation throws
// std::bad_function_call, which escapes to the entry. An optional operation may stay empty; its
// comment says what empty means, and every caller reaches it through the helper below the record,
// so that the meaning is the same wherever it is used.
struct Platform {
    // Set per mode by the entry.

    // required by the swap (empty throws there), optional in the repair: wait up to the limit
    // until the old client is gone; true when it is gone. Empty in the repair: there is no old
    // client to wait for (see oldClientGone).
    std::function<bool(Milliseconds)> waitForOldClient;
    // required where a process is started (self-test, restart; install mode): start the program
    // with the quoted command line; empty Process on failure. Repair mode leaves it empty.
    std::function<Process(const std::filesystem::path &executable,
                          const std::vector<std::filesystem::path> &arguments)>
        launch;
    // required with launch: true when the process has ended.
    std::function<bool(const Process &)> hasExited;
    // required with launch: kill the process and every process it started that still runs (its
    // job object or process group), and give them a moment to end; an ended process's leftovers
    // are killed too.
    std::function<void(const Process &)> terminate;

    // Set by makeDefaultPlatform.

    // required: block for that long.
    std::function<void(Milliseconds)> sleepFor;
    // required: current monotonic time.
    std::function<TimePoint()> now;
    // required: append one line to the log.
    std::function<void(const std::string &)> log;
    // optional, never set by the program: rename; clear the error code on success, set it on
    // failure. Empty: the filesystem's own rename (swap/rename.h, renamePath).
    std::function<void(const std::filesystem::path &from, const std::filesystem::path &to,
                       std::error_code &error)>
        renameOverride;
    // optional: replace the file's contents all-or-nothing, durably. Empty: journal writes use the
    // stream writer (swap/journal.h, writeJournal).
    std::function<bool(const std::filesystem::path &, const std::string &)> writeFileAtomic;
    // optional: arm the logon repair (plan file and logon entry); true when armed. Empty: nothing
    // is armed and arming counts as done (see armRepairIfSet).
    std::function<bool()> armRepair;
    // optional: remove the logon entry and the plan file. Empty: nothing is disarmed (see
    // disarmRepairIfSet).
    std::function<void()> disarmRepair;
    // optional: stable identity of a file (survives renames of its folder); empty text when
    // unknown. Empty operation: no identities at all; journal lines carry none and recovery makes
    // no identity check (see fileIdentityIfSet, hasFileIdentities).
    std::function<std::string(const std::filesystem::path &)> fileIdentity;
    // optional: one attempt, without waiting, at the run lock of the job's install folder and
    // state folder (platform/run_lock.h). Empty: runs are not kept apart (see swap/run_wait.h).
    std::function<RunLock()> tryLockRun;
};

// The optional operations as every caller uses them.

// waitForOldClient for `limit`; true at once when it is empty (the repair's reading; the swap calls
// the operation itself, so an empty one throws there).
bool oldClientGone(Platform &platform, Milliseconds limit);

// armRepair; true (counts as armed) when it is empty.
bool armRepairIfSet(Platform &platform);

// disarmRepair; nothing when it is empty.
void disarmRepairIfSet(Platform &platform);

// fileIdentity of `path`; empty text when the operation is empty.
std::string fileIdentityIfSet(Platform &platform, const std::filesystem::path &path);

// True when fileIdentity is set, so that an empty identity means "unreadable", not "not known".
bool hasFileIdentities(const Platform &platform);

// sleepFor, now, log, writeFileAtomic, armRepair, disarmRepair, fileIdentity and tryLockRun with
// their defaults (tryLockRun reads the job's install and state folder when it is called);
// waitForOldClient, launch, hasExited, terminate and renameOverride stay empty.
Platform makeDefaultPlatform(const UpdateJob &job, std::ostream &log);

// Install mode: waitForOldClient waits for the process `waitPid` to exit; launch, hasExited and
// terminate get their defaults.
void addInstallOperations(Platform &platform, const UpdateJob &job, std::uint32_t waitPid);

// Repair mode: waitForOldClient waits while a client runs from the job's install folder, pausing
// 1000 ms through the Platform's own sleepFor between checks; launch, hasExited and terminate stay
// empty (the repair starts no process).
void addRepairOperations(Platform &platform, const UpdateJob &job);

} // namespace CorvaneSDR::updater
