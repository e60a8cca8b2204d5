// Test helper: the operating system's own view of the environment (the Win32 block on Windows,
// environ elsewhere), read without the C runtime's getenv.
#pragma once

#include <string>

// True when the variable is in the system's environment; its value goes to *value when not null.
bool test_osEnvHas(const char *name, std::string *value);
