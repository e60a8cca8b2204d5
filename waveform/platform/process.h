// Platform layer: process environment, stop signals and process exit.
// One header, a POSIX and a Win32 implementation chosen at build time. Any thread may call these,
// but the environment functions are not safe against another thread changing the same variable at
// the same moment (the service writes its environment only during start-up).
#pragma once

#include <string>

// Reads a variable. Returns true and fills `value` when it is set to a non-empty text; false when it
// is unset or empty (`value` is then cleared).
bool plat_envGet(const char *name, std::string &value);
// Sets a variable for this process; every later plat_envGet and getenv in the process sees it.
// An empty or null value removes the variable. Returns false when the name is invalid (empty or
// containing '=') or the system refuses.
bool plat_envSet(const char *name, const char *value);
// Removes a variable (true also when it was not set).
bool plat_envUnset(const char *name);

// Routes SIGINT and SIGTERM (and on Windows the console's Ctrl+C and close events) to a handler
// that only sets *flag to 1. The flag must live for the whole process. Returns false on failure.
bool plat_installStopHandler(volatile int *flag);

// Ends the process at once with the exit code, after flushing standard output.
[[noreturn]] void plat_exitProcess(int code);
