// Test helper, Windows: CreateProcessW for a test's child, retried with the reason printed.
#include "tests/support/child_start_win32.h"

#include <cstdio>

namespace {

// Starts a child process by calling CreateProcessW until it succeeds or the attempts run out,
// sleeping after each failure but the last. A failed call's error code becomes text through
// childStart_errorText, is printed at once, and the last such text goes to the caller. The wide
// program path is turned into UTF-8 for both messages. Nothing is kept between calls.
std::string narrow(const std::wstring &text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    // The length was passed explicitly, so size counts no terminating NUL and the string holds
    // exactly the converted bytes.
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

} // namespace

std::string childStart_errorText(DWORD code) {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    // System messages end in a full stop and a line break, which would split the sentence built
    // below: code 5 gives "Access is denied (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

bool childStart_create(const std::wstring &program, std::wstring commandLine, bool inheritHandles,
                       const wchar_t *directory, STARTUPINFOW *startup, PROCESS_INFORMATION *info,
                       std::string *why) {
    std::string reason;
    DWORD waitMs = 100;
    for (int attempt = 1; attempt <= CHILD_START_ATTEMPTS; ++attempt) {
        // CreateProcessW may write into the command line: each attempt gets a fresh copy.
        std::wstring line = commandLine;
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inheritHandles, 0,
                           nullptr, directory, startup, info))
            return true;
        // Read straight after the failed call, because the printing below may change the thread's
        // last error.
        reason = childStart_errorText(GetLastError());
        printf("child start: attempt %d of %d failed: %s: %s\n", attempt, CHILD_START_ATTEMPTS,
               narrow(program).c_str(), reason.c_str());
        fflush(stdout);
        if (attempt < CHILD_START_ATTEMPTS) {
            Sleep(waitMs);
            // With 5 attempts the waits are 100, 200, 400 and 800 ms, 1.5 s in all.
            waitMs = waitMs * 2 > 800 ? 800 : waitMs * 2;
        }
    }
    if (why)
        *why = narrow(program) + ": " + reason + " (after " + std::to_string(CHILD_START_ATTEMPTS) +
               " attempts)";
    return false;
}
