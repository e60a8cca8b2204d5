// Processes of the updater: waiting for the old client, starting, polling and killing children,
// finding a client by its folder, and the updater's own path and command line. No state; called
// from the updater's single thread. Failures are results (false, empty Process, empty path).
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CorvaneSDR::updater {

// Waits up to `limit` for process `pid` to end. True at once when it cannot be found (already
// gone, 0, invalid) or when the id now belongs to a program other than "CorvaneSDR.exe" (the
// client ended and its id was reused); false on a time-out or a failed wait. The process is
// opened once and that one process is waited for (POSIX: the same id with the same start time).
bool waitForProcessExit(std::uint32_t pid, Milliseconds limit);

// Starts `executable` by full path with `arguments` (quoted with quoteArgument where a command
// line is involved; never through a shell) in `workingDirectory`, with the updater's environment
// and no inherited handles, in a job object of its own (Windows) or a process group of its own
// (POSIX), which everything it starts joins. Empty Process on failure; nothing is logged.
Process launchProcess(const std::filesystem::path &executable,
                      const std::vector<std::filesystem::path> &arguments,
                      const std::filesystem::path &workingDirectory);

// True when the process has ended (an empty Process counts as ended).
bool processHasExited(const Process &process);

// Kills the process and everything in its job or group with exit code 1 (also when the process
// itself has already ended) and waits up to 5000 ms for the process to end; results ignored.
void terminateProcess(const Process &process);

// The process id, 0 for an empty Process.
std::uint32_t processIdOf(const Process &process);

// True when a "CorvaneSDR.exe" runs whose executable lies directly in `folder`.
bool isClientRunningFrom(const std::filesystem::path &folder);

// The updater's own executable; empty when it cannot be read.
std::filesystem::path ownExecutablePath();

// The process's arguments without the program name, as wide text.
std::vector<std::wstring> commandLineArguments();

// The quoting that the Windows command-line splitter undoes: unchanged when non-empty and free of
// blanks, tabs and double quotes; else double-quoted with backslashes before quotes and at the end
// doubled and embedded quotes escaped.
std::wstring quoteArgument(const std::wstring &argument);

// quoteArgument of the program, then one blank and quoteArgument of each argument.
std::wstring buildCommandLine(const std::filesystem::path &program,
                              const std::vector<std::wstring> &arguments);

} // namespace CorvaneSDR::updater
