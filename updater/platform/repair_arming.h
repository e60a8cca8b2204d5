// Arming of the logon repair: the repair plan in the state folder and the per-user logon entry
// (the RunOnce value "CorvaneSDRUpdateRepair" on Windows, an XDG autostart entry elsewhere) that
// starts "--protocol 1 --repair --state-dir <stateDir>" once at the next logon. No state; called
// from the updater's single thread. Failures are results; nothing throws on a system error.
#pragma once

#include "updater/core/update_job.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneSDR::updater {

// The logon command line must be shorter than this many characters.
inline constexpr std::size_t repairCommandLineLimit = 260;

// stateDir / "repair-plan.txt".
std::filesystem::path repairPlanPath(const std::filesystem::path &stateDir);

// The repair plan's two lines: the install path as UTF-8 and the version, each ended by a line
// feed.
std::string repairPlanText(const std::filesystem::path &install, const std::string &version);

// The arguments of the repair run after the program: "--protocol" "1" "--repair" "--state-dir"
// and the state folder as given.
std::vector<std::wstring> repairArguments(const std::filesystem::path &stateDir);

// Writes the plan (install path as UTF-8, line feed, version, line feed) durably to
// stateDir / "repair-plan.txt", then registers the repair command of the own executable. False
// when the own path is unknown, the plan write fails, the command line has 260 characters or
// more, or the registration is refused.
bool armLogonRepair(const UpdateJob &job);

// Removes the logon entry and stateDir / "repair-plan.txt"; errors are ignored.
void disarmLogonRepair(const UpdateJob &job);

// Operating-system side of the logon entry.

// Registers `program` with `arguments` to start once at the next logon; true when registered.
bool registerRepairCommand(const std::filesystem::path &program,
                           const std::vector<std::wstring> &arguments);

// Removes the logon entry; errors are ignored.
void unregisterRepairCommand();

// Called first by a repair run: makes the entry one-shot where the system does not (POSIX removes
// the autostart entry; Windows deleted the RunOnce value before it started the run).
void consumeRepairCommand();

} // namespace CorvaneSDR::updater
