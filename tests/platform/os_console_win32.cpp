// Test helper, Win32: SetStdHandle over the standard input and output handles.
#include "tests/platform/os_console.h"

#include <windows.h>

namespace {

// Swaps the process's standard handles for files with SetStdHandle, so only code that asks
// GetStdHandle afterwards sees the change. A non-null file handle marks a swap in progress, and
// the matching restore closes it and clears it. The pseudo-terminal functions are stubs:
// test_ttyBegin returns false, which tells a test to skip.
HANDLE g_savedStdin = nullptr;
HANDLE g_stdinFile = nullptr;
HANDLE g_savedStdout = nullptr;
HANDLE g_stdoutFile = nullptr;
std::string g_stdoutPath;

} // namespace

bool test_stdinFromBytes(const char *path, const char *bytes, size_t length) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // SetFilePointer returns the new position, so 0 is success here; the rewind lets reading start
    // at the first byte.
    if (!WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) ||
        written != length || SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) {
        CloseHandle(file);
        return false;
    }
    g_savedStdin = GetStdHandle(STD_INPUT_HANDLE);
    // The standard handle is this very handle, not a duplicate, so it stays open until
    // test_stdinRestore.
    g_stdinFile = file;
    return SetStdHandle(STD_INPUT_HANDLE, file) != 0;
}

void test_stdinRestore() {
    if (!g_stdinFile)
        return;
    SetStdHandle(STD_INPUT_HANDLE, g_savedStdin);
    CloseHandle(g_stdinFile);
    g_stdinFile = nullptr;
}

bool test_stdoutToFile(const char *path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    g_savedStdout = GetStdHandle(STD_OUTPUT_HANDLE);
    g_stdoutFile = file;
    g_stdoutPath = path;
    return SetStdHandle(STD_OUTPUT_HANDLE, file) != 0;
}

std::string test_stdoutRestore() {
    if (g_stdoutFile) {
        SetStdHandle(STD_OUTPUT_HANDLE, g_savedStdout);
        // The reopening below shares the file for reading only, which would fail while this
        // writing handle was open.
        CloseHandle(g_stdoutFile);
        g_stdoutFile = nullptr;
    }
    std::string text;
    HANDLE file = CreateFileA(g_stdoutPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[256];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with a count of 0, hence the second condition.
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(file);
    return text;
}

bool test_ttyBegin() {
    return false;
}
void test_ttyType(const char *) {}
std::string test_ttyEcho(int) {
    return std::string();
}
bool test_ttyLineModeWithEcho() {
    return false;
}
void test_ttyEnd() {}
