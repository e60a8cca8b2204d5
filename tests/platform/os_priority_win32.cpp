// Test helper: the calling thread's scheduling, read back from the system (Win32).
#include "tests/platform/os_priority.h"

#include <windows.h>

std::string osPriority_current() {
    const int priority = GetThreadPriority(GetCurrentThread());
    if (priority == THREAD_PRIORITY_TIME_CRITICAL)
        return "time_critical";
    return "priority:" + std::to_string(priority);
}
