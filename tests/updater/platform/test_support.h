// Helpers of the platform tests: scratch folders, copies of the stand-in client, file reads and
// the read-back of the logon entry.
#pragma once

#include "updater/platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>

namespace CorvaneSDR::updater::test {

// An empty folder `name` under the test's scratch folder.
std::filesystem::path freshFolder(const std::string &name);

// Copies the stand-in client into `folder` as `fileName`; returns the copy's path.
std::filesystem::path installClient(const std::filesystem::path &folder,
                                    const std::string &fileName = "CorvaneSDR.exe");

// Whole file as bytes; empty when unreadable.
std::string readFile(const std::filesystem::path &path);

// Polls until the process has ended, at most 30 s; true when it ended.
bool waitUntilExited(const Process &process);

// Kills a child when the test ends, passed or not.
struct ChildGuard {
    Process process;
    ~ChildGuard();
};

// Points the logon entry of this test process at a private place where the system allows it
// (POSIX: XDG_CONFIG_HOME in the scratch folder).
void isolateRepairRegistration();

// The registered logon command as UTF-8 (Windows: the RunOnce value; POSIX: the autostart entry's
// Exec line), or nothing when none is registered.
std::optional<std::string> registeredRepairCommand();

// UTF-8 of a path.
std::string utf8(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater::test
