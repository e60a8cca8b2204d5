// Test helper (Windows build): starts a test's child process with CreateProcessW, and retries a
// start that fails. Under Wine on a loaded machine a start can fail now and then (the Wine server
// busy, a short-lived shortage); a test that cannot start its child should say so with the
// system's reason, and not read the failure as the child's own -1.
//
//   PROCESS_INFORMATION info{};
//   std::string why;
//   if (!childStart_create(program, commandLine, false, nullptr, &startup, &info, &why))
//       ADD_FAILURE() << why;
//
// Each failed attempt prints "child start: attempt N of M failed: <reason>" to standard output;
// attempts are CHILD_START_ATTEMPTS, the waits between them grow from 100 ms to 800 ms.
#pragma once

#include <windows.h>

#include <string>

constexpr int CHILD_START_ATTEMPTS = 5;

// CreateProcessW(program, commandLine, ..., inheritHandles, 0, nullptr, directory, startup, info).
// True with *info filled; false after the last attempt, with "<program>: <reason> (after N
// attempts)" in *why.
bool childStart_create(const std::wstring &program, std::wstring commandLine, bool inheritHandles,
                       const wchar_t *directory, STARTUPINFOW *startup, PROCESS_INFORMATION *info,
                       std::string *why);

// The system's text for a Win32 error code (with the number), or "error N" where there is none.
std::string childStart_errorText(DWORD code);
