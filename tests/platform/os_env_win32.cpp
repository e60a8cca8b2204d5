// Test helper, Win32: GetEnvironmentVariableA, the system's copy beside the C runtime's.
#include "tests/platform/os_env.h"

#include <windows.h>

bool test_osEnvHas(const char *name, std::string *value) {
    char buffer[4096];
    SetLastError(0);
    DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return false;
    if (length >= sizeof buffer)
        return false;
    if (value)
        value->assign(buffer, length);
    return true;
}
