// The run lock of the updater: at most one run (install or repair) works on an install at a time.
// Two locks make it: a lock file "updater.lock" in the state folder (one run per state folder, even
// for two installs sharing it) and one per install folder (Windows: a named mutex; POSIX: a lock
// file in the temporary folder), both named by the install folder's normalised text. The process
// that took them holds them until it lets go or ends; the system releases them when it dies. The
// holder writes "process <id>" into the state folder's lock file, so a waiting run can say who
// holds it. Called from the updater's single thread; failures are results, nothing throws.
#pragma once

#include "updater/platform/platform.h"

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// One attempt, without waiting, at both locks (the state folder's first). On failure nothing is
// held and `holder` names the holder. A state folder that cannot hold a lock file (it cannot be
// created) leaves only the install lock; an empty install path leaves only the state folder's.
RunLock tryLockRunOf(const std::filesystem::path &install, const std::filesystem::path &stateDir);

// "CorvaneSDRUpdater-" and 16 hexadecimal digits of a hash of the install folder's comparable text
// (long_paths.h: on Windows letter case and the extended-length form ignored): the name of the
// install's lock.
std::string installLockName(const std::filesystem::path &install);

} // namespace CorvaneSDR::updater
