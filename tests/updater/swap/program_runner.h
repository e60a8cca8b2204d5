// Runs a program to its end for the whole-run tests, with a time limit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// Starts `program` with `arguments` (UTF-8), waits up to `limitMs`, and returns its exit code;
// -1 when it could not start or had to be killed at the limit.
int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs);

// True when the per-user logon entry of the repair is registered (the RunOnce value on Windows,
// the autostart entry under $XDG_CONFIG_HOME elsewhere).
bool repairEntryPresent();

} // namespace CorvaneSDR::updater::test
