// The run lock on Windows: "updater.lock" in the state folder opened without write sharing, and a
// named mutex per install in the session's namespace; the system closes both when the process
// dies (an abandoned mutex counts as free).
#include "updater/platform/run_lock.h"

#include "updater/platform/entries.h"
#include "updater/platform/long_paths.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace CorvaneSDR::updater {

namespace {

struct Held {
    HANDLE stateFile = INVALID_HANDLE_VALUE;
    HANDLE mutex = nullptr;
    bool owned = false;
    ~Held() {
        if (owned) {
            ReleaseMutex(mutex);
        }
        if (mutex) {
            CloseHandle(mutex);
        }
        if (stateFile != INVALID_HANDLE_VALUE) {
            CloseHandle(stateFile);
        }
    }
};

std::string readHolder(const std::wstring &path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string holder;
    if (file != INVALID_HANDLE_VALUE) {
        char text[128];
        DWORD length = 0;
        if (ReadFile(file, text, sizeof(text) - 1, &length, nullptr)) {
            holder.assign(text, length);
        }
        CloseHandle(file);
    }
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
        holder.pop_back();
    }
    return holder.empty() ? "another run" : holder;
}

} // namespace

RunLock tryLockRunOf(const std::filesystem::path &install, const std::filesystem::path &stateDir) {
    auto held = std::make_shared<Held>();
    RunLock lock;
    if (!stateDir.empty()) {
        std::error_code ignored;
        makeFolder(stateDir, ignored); // only the last level, as the entry
        const std::wstring path = extendedPath(stateDir / "updater.lock").native();
        held->stateFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held->stateFile == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) {
                lock.holder = readHolder(path);
                return lock;
            }
        } else {
            const std::string text = "process " + std::to_string(GetCurrentProcessId()) + "\n";
            DWORD written = 0;
            SetFilePointer(held->stateFile, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(held->stateFile);
            WriteFile(held->stateFile, text.data(), DWORD(text.size()), &written, nullptr);
        }
    }
    if (!install.empty()) {
        const std::string name = installLockName(install);
        const std::wstring wide = L"Local\\" + std::wstring(name.begin(), name.end());
        // A mutex the system cannot make keeps no run out (the state folder's lock still does).
        held->mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
        const DWORD result = held->mutex ? WaitForSingleObject(held->mutex, 0) : WAIT_FAILED;
        held->owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (result == WAIT_TIMEOUT) {
            lock.holder = "another run for the same install folder";
            return lock;
        }
    }
    lock.held = held;
    return lock;
}

} // namespace CorvaneSDR::updater
