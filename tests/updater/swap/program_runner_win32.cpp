// Runs a program to its end (Windows: CreateProcessW, timed wait, TerminateProcess at the limit).
#include "tests/updater/swap/program_runner.h"

#include "tests/support/child_start_win32.h"
#include "updater/platform/long_paths.h"
#include "updater/platform/processes.h"
#include "updater/swap/layout.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace CorvaneSDR::updater::test {

int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs, const std::filesystem::path &workingDirectory) {
    // pathFromUtf8 serves as the conversion from UTF-8 to wide text for every argument, whether it
    // is a path or an option such as "-s".
    std::vector<std::wstring> wide;
    for (const std::string &argument : arguments) {
        std::filesystem::path path;
        pathFromUtf8(argument, path);
        wide.push_back(path.wstring());
    }
    // A Windows process receives one command line instead of a list of words, so the arguments are
    // joined here in a form that the child can split again.
    std::wstring commandLine = buildCommandLine(program, wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const wchar_t *directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    std::string why;
    if (!childStart_create(program.wstring(), commandLine, false, directory, &startup, &info,
                           &why)) {
        printf("runProgram: %s\n", why.c_str());
        return -1;
    }
    // Closing this handle does not affect the running child; only the process handle is needed for
    // the wait.
    CloseHandle(info.hThread);
    // Stays -1 when the limit passes. The exit code 1 given to TerminateProcess below is not what
    // the caller sees.
    int code = -1;
    if (WaitForSingleObject(info.hProcess, DWORD(limitMs)) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(info.hProcess, &exitCode);
        code = int(exitCode);
    } else {
        TerminateProcess(info.hProcess, 1);
        // TerminateProcess returns before the process is really gone. Waiting up to 5 seconds
        // gives its open files time to close before a test compares or removes the trees.
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hProcess);
    return code;
}

bool isLink(const std::filesystem::path &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, the reparse bit included. Without the first comparison a
    // missing path would count as a link, and the polling in makeFolderLink would stop at once.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// The Unix path of a path on Wine's drive Z: (the Unix root); empty for any other path.
std::string unixPathOf(const std::filesystem::path &path) {
    // Made absolute first so that a relative path also gets its drive letter. "Z:\tmp\x" loses its
    // first two characters and becomes "/tmp/x"; a path on another drive or a network path gives
    // empty text.
    const std::wstring text = std::filesystem::absolute(path).wstring();
    if (text.size() < 3 || (text[0] != L'Z' && text[0] != L'z') || text[1] != L':') {
        return {};
    }
    std::filesystem::path rest(text.substr(2));
    std::string unix = utf8Of(rest);
    for (char &c : unix) {
        c = c == '\\' ? '/' : c;
    }
    return unix;
}

} // namespace

bool makeFolderLink(const std::filesystem::path &link, const std::filesystem::path &target) {
    // SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE. Wine answers
    // success without making anything, so the result is checked on the disk.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x1 | 0x2) && isLink(link)) {
        return true;
    }
    const std::string unixLink = unixPathOf(link);
    const std::string unixTarget = unixPathOf(target);
    // A path that is not on drive Z: has no Unix form here, so /bin/ln cannot be given both names.
    if (unixLink.empty() || unixTarget.empty()) {
        return false;
    }
    // Wine starts a Unix program without a handle to wait on: its work shows on the disk.
    runProgram("Z:\\bin\\ln", {"-s", unixTarget, unixLink}, 10000);
    // Looks up to 500 times at intervals of 10 ms, about 5 seconds, and stops as soon as the link
    // shows.
    for (int i = 0; i < 500 && !isLink(link); ++i) {
        Sleep(10);
    }
    // Asked once more, so a link that appears during the last pause still counts and a failed ln
    // gives false.
    return isLink(link);
}

void removeTestTree(const std::filesystem::path &path) {
    std::error_code ec;
    const std::string unixPath = unixPathOf(path);
    // Off drive Z: the library's removal is used and has finished when it returns. The other
    // branch has to wait for a separate program.
    if (unixPath.empty()) {
        std::filesystem::remove_all(path, ec);
        return;
    }
    if (!std::filesystem::exists(path, ec)) {
        return;
    }
    runProgram("Z:\\bin\\rm", {"-rf", unixPath}, 10000);
    // Waits up to about 10 seconds for rm to finish. Callers build a new tree at the same path
    // right away, and a removal still running could delete parts of it.
    for (int i = 0; i < 1000 && std::filesystem::exists(path, ec); ++i) {
        Sleep(10);
    }
}

std::filesystem::path shortPathOf(const std::filesystem::path &path) {
    wchar_t buffer[32768];
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 32768);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small. In
    // both cases the buffer holds no usable path and the given one is returned.
    return length == 0 || length >= 32768 ? path
                                          : std::filesystem::path(std::wstring(buffer, length));
}

std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path &path) {
    // Sharing only for reading lets others read the file, but Windows refuses to delete it as long
    // as this handle is open.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    // The deleter closes the handle when the last copy of the pointer goes, so the hold lasts
    // exactly as long as the caller keeps it.
    return std::shared_ptr<void>(file, [](void *handle) { CloseHandle(handle); });
}

bool writeAnyName(const std::filesystem::path &path, const std::string &text) {
    // The folders first, each by its extended form.
    std::vector<std::filesystem::path> missing;
    // Climbs from the file's folder to the first one that exists and notes the missing ones. The
    // has_relative_path check ends the climb at the root, whose parent is the root itself; on a
    // drive that does not exist the loop would otherwise never end.
    for (std::filesystem::path folder = path.parent_path();
         GetFileAttributesW(extendedPath(folder).c_str()) == INVALID_FILE_ATTRIBUTES &&
         folder.has_relative_path();
         folder = folder.parent_path()) {
        missing.push_back(folder);
    }
    // The list runs from the deepest folder outwards, and CreateDirectoryW makes one level at a
    // time, so it is worked through backwards. A folder that cannot be made shows as a failure to
    // create the file.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        CreateDirectoryW(extendedPath(*it).c_str(), nullptr);
    }
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as a failure too.
    const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(file);
    return ok;
}

std::string readAnyName(const std::filesystem::path &path) {
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string text;
    char buffer[4096];
    DWORD length = 0;
    // A successful read of 0 bytes marks the end of the file, so both conditions are needed to
    // leave the loop.
    while (ReadFile(file, buffer, sizeof(buffer), &length, nullptr) && length > 0) {
        text.append(buffer, length);
    }
    CloseHandle(file);
    return text;
}

bool repairEntryPresent() {
    // No buffer is passed because only the existence of the value matters. It must be a string; a
    // value of another type gives an error and so false.
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                        L"CorvaneSDRUpdateRepair", RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

} // namespace CorvaneSDR::updater::test
