// The logon entry on Windows: the value "CorvaneSDRUpdateRepair" under the current user's RunOnce
// key, which Windows deletes before it starts the command.
#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"

#include <windows.h>

namespace CorvaneSDR::updater {

namespace {

// Stores and deletes one string value in the current user's part of the registry. Registration and
// removal share the key path and value name below, so removal hits exactly what registration
// wrote. Each function opens its own key handle and closes it before returning.
const wchar_t runOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t valueName[] = L"CorvaneSDRUpdateRepair";

} // namespace

bool registerRepairCommand(const std::filesystem::path &program,
                           const std::vector<std::wstring> &arguments) {
    const std::wstring line = buildCommandLine(program, arguments);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runOnceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes and includes the ending null: a line of 10 characters is passed as 22
    // bytes.
    const LSTATUS set =
        RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(line.c_str()),
                       DWORD((line.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

void unregisterRepairCommand() {
    HKEY key = nullptr;
    // Opens without creating, so a missing key means nothing to remove.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runOnceKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, valueName);
        RegCloseKey(key);
    }
}

void consumeRepairCommand() {}

} // namespace CorvaneSDR::updater
