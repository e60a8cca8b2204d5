// Durable writes and file identities on Windows: CreateFileW, FlushFileBuffers, MoveFileExW with
// write-through, and GetFileInformationByHandle.
#include "updater/platform/files.h"

#include "updater/platform/long_paths.h"

#include <windows.h>

#include <cstdio>
#include <system_error>

namespace CorvaneSDR::updater {

// Replaces a file through a flushed temporary beside it, and derives a file's identity from its
// volume and index numbers. In writeFileDurably the order carries the guarantee: data reaches the
// disk before the rename gives it the final name. A failure to create folders is ignored there
// because opening the temporary then fails too.
bool writeFileDurably(const std::filesystem::path &path, const std::string &text) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const std::wstring target = extendedPath(path).native();
    const std::wstring temporary = target + L".tmp";
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // Comparing with the full size also catches text too long for a DWORD: 4 GiB plus 5 bytes
    // would write 5 and return false.
    const bool stored = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                        written == text.size() && FlushFileBuffers(file);
    // The handle allows no sharing, so the rename would fail while it is open.
    CloseHandle(file);
    if (!stored) {
        return false;
    }
    return MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string fileIdentityOf(const std::filesystem::path &path) {
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) {
        return {};
    }
    char text[64];
    // Volume 1a2b3c4d with index 1 and 2f gives "1a2b3c4d-000000010000002f"; zero padding keeps
    // the length at 25.
    std::snprintf(text, sizeof(text), "%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    return text;
}

} // namespace CorvaneSDR::updater
