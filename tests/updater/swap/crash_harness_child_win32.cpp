// Child processes of the crash tests on Windows: the test program starts itself with the order in
// its environment and a filter that selects the child test, which runs the order.
#include "tests/updater/swap/crash_harness.h"

#include "tests/support/child_start_win32.h"
#include "updater/swap/layout.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

namespace {

// Runs a crash order in a fresh copy of the test program, since Windows has no fork. The order
// travels in three environment variables that the child reads back, and a test filter makes the
// child run only the test that executes it. The parent waits without a time limit and hands back
// the exit code.
std::wstring widen(const std::string &text) {
    std::filesystem::path path;
    pathFromUtf8(text, path);
    return path.wstring();
}

std::wstring ownPath() {
    // 32768 characters is the longest path Windows supports, so the name is not cut short.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), length);
}

} // namespace

int runCrashChild(const CrashOrder &order, std::string *startError) {
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_SCENARIO", widen(order.scenario).c_str());
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_ROOT", order.root.wstring().c_str());
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_POINT", std::to_wstring(order.point).c_str());

    // TRUE makes the NUL handle inheritable; without it the child could not use it as its standard
    // streams.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    const std::wstring program = ownPath();
    // The quotes keep a program path with spaces as one argument.
    const std::wstring commandLine = L"\"" + program + L"\" --gtest_filter=CrashChild.Run";
    PROCESS_INFORMATION info{};
    std::string why;
    const bool started =
        childStart_create(program, commandLine, true, nullptr, &startup, &info, &why);
    // Cleared whether or not the start worked: an order left here would make this process's own
    // CrashChild.Run end the whole test program.
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_SCENARIO", nullptr);
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_ROOT", nullptr);
    SetEnvironmentVariableW(L"CORVANE_SWAP_CRASH_POINT", nullptr);
    if (nul != INVALID_HANDLE_VALUE) {
        CloseHandle(nul);
    }
    if (!started) {
        if (startError) {
            *startError = why;
        }
        return -1;
    }
    CloseHandle(info.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info.hProcess, &code)) {
        printf("crash child: its exit code could not be read: %s\n",
               childStart_errorText(GetLastError()).c_str());
        // Becomes -1 as an int, like a failed start, but startError stays untouched.
        code = DWORD(-1);
    }
    CloseHandle(info.hProcess);
    return int(code);
}

int killChildAfter(const CrashOrder &, long) {
    return -1;
}

} // namespace CorvaneSDR::updater::test
