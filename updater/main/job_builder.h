// Building the UpdateJob from the command line: the required install options, the process id, the
// version text and its safety check. Pure functions; any thread; failures are results.
#pragma once

#include "updater/core/update_job.h"
#include "updater/main/options.h"

#include <cstdint>
#include <string>

namespace CorvaneSDR::updater {

// The install-mode job and the id of the client to wait for. False when installUsageProblem
// finds one; `job` is then unusable.
bool installJobFrom(const CommandLine &commandLine, UpdateJob &job, std::uint32_t &waitPid);

// What is wrong with an install command line, as one line for the console; empty when nothing is:
// one of "--wait-pid", "--install", "--staged", "--state-dir", "--version" missing or empty, a
// process id that is not a decimal number, or a version that is not safe in a file name.
std::string installUsageProblem(const CommandLine &commandLine);

// True for optional leading white space followed by decimal digits and nothing else.
bool isProcessIdText(const std::wstring &text);

// The repair-mode job before the plan is read: "--state-dir" if given, else `ownFolder`.
UpdateJob repairJobFrom(const CommandLine &commandLine, const std::filesystem::path &ownFolder);

// Unsigned 32-bit decimal: leading white space skipped, reading stops at the first non-digit, no
// digits give 0, values too large give 4294967295.
std::uint32_t parseProcessId(const std::wstring &text);

// Each UTF-16 code unit cut to its low 8 bits (only ASCII survives unchanged).
std::string narrowVersion(const std::wstring &text);

// The version names the self-test report "selftest-<version>.txt" in the state folder: refuse
// what could point elsewhere (path separators, "..", a drive colon, control characters).
bool isSafeVersion(const std::string &version);

} // namespace CorvaneSDR::updater
