// Runs a program to its end (Windows: CreateProcessW, timed wait, TerminateProcess at the limit).
#include "tests/updater/swap/program_runner.h"

#include "tests/support/child_start_win32.h"
#include "updater/platform/processes.h"
#include "updater/swap/layout.h"

#include <windows.h>

#include <cstdio>

namespace CorvaneSDR::updater::test {

int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs, const std::filesystem::path &workingDirectory) {
    std::vector<std::wstring> wide;
    for (const std::string &argument : arguments) {
        std::filesystem::path path;
        pathFromUtf8(argument, path);
        wide.push_back(path.wstring());
    }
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
    CloseHandle(info.hThread);
    int code = -1;
    if (WaitForSingleObject(info.hProcess, DWORD(limitMs)) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(info.hProcess, &exitCode);
        code = int(exitCode);
    } else {
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hProcess);
    return code;
}

bool isLink(const std::filesystem::path &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// The Unix path of a path on Wine's drive Z: (the Unix root); empty for any other path.
std::string unixPathOf(const std::filesystem::path &path) {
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
    if (unixLink.empty() || unixTarget.empty()) {
        return false;
    }
    // Wine starts a Unix program without a handle to wait on: its work shows on the disk.
    runProgram("Z:\\bin\\ln", {"-s", unixTarget, unixLink}, 10000);
    for (int i = 0; i < 500 && !isLink(link); ++i) {
        Sleep(10);
    }
    return isLink(link);
}

void removeTestTree(const std::filesystem::path &path) {
    std::error_code ec;
    const std::string unixPath = unixPathOf(path);
    if (unixPath.empty()) {
        std::filesystem::remove_all(path, ec);
        return;
    }
    if (!std::filesystem::exists(path, ec)) {
        return;
    }
    runProgram("Z:\\bin\\rm", {"-rf", unixPath}, 10000);
    for (int i = 0; i < 1000 && std::filesystem::exists(path, ec); ++i) {
        Sleep(10);
    }
}

bool repairEntryPresent() {
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                        L"CorvaneSDRUpdateRepair", RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

} // namespace CorvaneSDR::updater::test
