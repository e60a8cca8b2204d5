// Runs a program to its end (Windows: CreateProcessW, timed wait, TerminateProcess at the limit).
#include "tests/updater/swap/program_runner.h"

#include "updater/platform/processes.h"
#include "updater/swap/layout.h"

#include <windows.h>

namespace CorvaneSDR::updater::test {

int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs) {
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
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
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

bool repairEntryPresent() {
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                        L"CorvaneSDRUpdateRepair", RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

} // namespace CorvaneSDR::updater::test
