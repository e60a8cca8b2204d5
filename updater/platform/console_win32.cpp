// Console text on Windows: the inherited standard handle (a pipe or file when redirected), else
// the parent's console through AttachConsole; WriteConsoleW for a console, raw UTF-8 otherwise.
#include "updater/platform/console.h"

#include <windows.h>

#include "updater/platform/wide_text.h"

namespace CorvaneSDR::updater {

namespace {

HANDLE consoleHandle(bool error) {
    const HANDLE given = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE) {
        return given;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
        return nullptr; // no parent console (ERROR_ACCESS_DENIED: already attached)
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

} // namespace

void writeConsole(const std::string &text, bool error) {
    const HANDLE out = consoleHandle(error);
    if (out == nullptr) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = wideFromUtf8(text);
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
    } else {
        WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
    }
}

} // namespace CorvaneSDR::updater
