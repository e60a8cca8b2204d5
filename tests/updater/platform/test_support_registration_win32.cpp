// Read-back of the RunOnce value for the tests.
#include "tests/updater/platform/test_support.h"

#include <windows.h>

namespace CorvaneSDR::updater::test {

// Reads the repair command back from the current user's RunOnce key; nothing is redirected here,
// so the tests work on the real key.
void isolateRepairRegistration() {}

std::optional<std::string> registeredRepairCommand() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> command;
    // The first query passes no buffer and gets only the type and the size; the second fetches the
    // text.
    if (RegQueryValueExW(key, L"CorvaneSDRUpdateRepair", nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        // The size is in bytes: 22 bytes make 11 wide characters, the terminating zero included.
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, L"CorvaneSDRUpdateRepair", nullptr, &type,
                             reinterpret_cast<BYTE *>(value.data()), &size) == ERROR_SUCCESS) {
            // Stored with its terminating zero, which the size counts.
            if (!value.empty() && value.back() == L'\0') {
                value.pop_back();
            }
            // Going through a path turns the wide text into UTF-8.
            command = utf8(std::filesystem::path(value));
        }
    }
    RegCloseKey(key);
    return command;
}

} // namespace CorvaneSDR::updater::test
