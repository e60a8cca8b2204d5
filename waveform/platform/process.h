// Platform layer: process environment, stop signals and process exit.
// One header, a POSIX and a Win32 implementation chosen at build time. Any thread may call these,
// but the environment functions are not safe against another thread changing the same variable at
// the same moment (the service writes its environment only during start-up).
#pragma once

#include <string>

// Reads a variable. Returns true and fills `value` when it is set to a non-empty text; false when
// it is unset or empty (`value` is then cleared).
bool plat_envGet(const char *name, std::string &value);
// Sets a variable for this process; every later plat_envGet and getenv in the process sees it.
// An empty or null value removes the variable. Returns false when the name is invalid (empty or
// containing '=') or the system refuses.
bool plat_envSet(const char *name, const char *value);
// Removes a variable (true also when it was not set).
bool plat_envUnset(const char *name);
// Reads a variable that may be set to an empty text: true and `value` filled when it is set (also
// when empty), false when it is unset or the name is invalid (`value` is then cleared).
bool plat_envLookup(const char *name, std::string &value);

// Routes SIGINT and SIGTERM (and on Windows the console's Ctrl+C and close events) to a handler
// that only sets *flag to 1. The flag must live for the whole process. Returns false on failure.
// Windows ends a process as soon as its handler returns from a console-close, logoff or shutdown
// event, so for those the handler sets the flag and then holds on for a few seconds, letting the
// main thread's orderly stop end the process first; Ctrl+C and Ctrl+Break return at once.
bool plat_installStopHandler(volatile int *flag);
// Makes a write to a pipe, FIFO or socket whose reader has gone fail with EPIPE instead of ending
// the process with SIGPIPE, so a capture FIFO or a standard output whose reader closed costs that
// output only. POSIX ignores the signal for the whole process; Windows has none (nothing to do).
// Main thread, at start-up. false when the system refuses.
bool plat_ignoreBrokenPipe();

// The local calendar date and time of day.
struct PlatLocalTime {
    int year;   // e.g. 2024
    int month;  // 1-12
    int day;    // 1-31
    int hour;   // 0-23
    int minute; // 0-59
    int second; // 0-60
};
// Fills *now with the current local time; false (and *now zeroed) when the system cannot say.
bool plat_localTime(PlatLocalTime *now);

// Ends the process at once with the exit code, after flushing standard output.
[[noreturn]] void plat_exitProcess(int code);
