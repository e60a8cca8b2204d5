// Processes on Windows: process handles, CreateProcessW into a job object of its own, the Toolhelp
// snapshot, the own module and the splitter of the process command line.
#include "updater/platform/processes.h"

#include "updater/platform/long_paths.h"

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

namespace CorvaneSDR::updater {

namespace {

DWORD waitMilliseconds(Milliseconds limit) {
    if (limit <= 0) {
        return 0;
    }
    return limit >= Milliseconds(INFINITE) ? INFINITE - 1 : DWORD(limit);
}

// What a Process shares on Windows: the process and the job object that holds it and everything
// it starts (empty when the system gave no job).
struct Child {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    ~Child() {
        if (job) {
            CloseHandle(job);
        }
        if (process) {
            CloseHandle(process);
        }
    }
};

HANDLE handleOf(const Process &process) {
    return static_cast<Child *>(process.handle.get())->process;
}

HANDLE jobOf(const Process &process) {
    return static_cast<Child *>(process.handle.get())->job;
}

bool sameFolder(const std::filesystem::path &a, const std::filesystem::path &b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The folder without a trailing separator, so that "C:\Apps\Radio\" names "C:\Apps\Radio".
std::filesystem::path normalFolder(const std::filesystem::path &folder) {
    // Also without an extended-length prefix, which an image path never has.
    return comparableFolderOf(folder);
}

// False only when the process's image is known and is not the client (a reused id).
bool isClientImage(HANDLE process) {
    std::vector<wchar_t> image(32768);
    DWORD size = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        return true;
    }
    const std::filesystem::path path(std::wstring(image.data(), size));
    return CompareStringOrdinal(path.filename().c_str(), -1, L"CorvaneSDR.exe", -1, TRUE) ==
           CSTR_EQUAL;
}

} // namespace

bool waitForProcessExit(std::uint32_t pid, Milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        process = OpenProcess(SYNCHRONIZE, FALSE, pid); // no name check, only the wait
    } else if (!isClientImage(process)) {
        CloseHandle(process);
        return true;
    }
    if (process == nullptr) {
        return true;
    }
    const DWORD result = WaitForSingleObject(process, waitMilliseconds(limit));
    CloseHandle(process);
    return result == WAIT_OBJECT_0;
}

Process launchProcess(const std::filesystem::path &executable,
                      const std::vector<std::filesystem::path> &arguments,
                      const std::filesystem::path &workingDirectory) {
    std::vector<std::wstring> texts;
    for (const std::filesystem::path &argument : arguments) {
        texts.push_back(argument.native());
    }
    const std::wstring line = buildCommandLine(executable, texts);
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const wchar_t *directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    // Started suspended, so that it is in its job before it can start anything itself.
    if (!CreateProcessW(executable.c_str(), writable.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, directory, &startup, &info)) {
        return Process{};
    }
    auto child = std::make_shared<Child>();
    child->process = info.hProcess;
    child->job = CreateJobObjectW(nullptr, nullptr);
    if (child->job && !AssignProcessToJobObject(child->job, info.hProcess)) {
        CloseHandle(child->job); // runs without a job: terminate then reaches the process alone
        child->job = nullptr;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return Process{child};
}

bool processHasExited(const Process &process) {
    if (!process.handle) {
        return true;
    }
    return WaitForSingleObject(handleOf(process), 0) == WAIT_OBJECT_0;
}

void terminateProcess(const Process &process) {
    if (!process.handle) {
        return;
    }
    if (jobOf(process)) {
        TerminateJobObject(jobOf(process), 1);
    }
    TerminateProcess(handleOf(process), 1);
    WaitForSingleObject(handleOf(process), 5000);
}

std::uint32_t processIdOf(const Process &process) {
    return process.handle ? GetProcessId(handleOf(process)) : 0;
}

bool isClientRunningFrom(const std::filesystem::path &folder) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::filesystem::path wanted = normalFolder(folder);
    std::vector<wchar_t> image(32768);
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, L"CorvaneSDR.exe", -1, TRUE) != CSTR_EQUAL) {
            continue;
        }
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        DWORD size = DWORD(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
            const std::filesystem::path path(std::wstring(image.data(), size));
            found = sameFolder(path.parent_path().lexically_normal(), wanted);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

std::filesystem::path ownExecutablePath() {
    std::vector<wchar_t> buffer(260);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::wstring> commandLineArguments() {
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return {};
    }
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(words[i]);
    }
    LocalFree(words);
    return arguments;
}

} // namespace CorvaneSDR::updater
