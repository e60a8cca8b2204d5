// Directory entries on Windows: attributes and reparse tags (FindFirstFileW), RemoveDirectoryW or
// DeleteFileW after clearing the read-only attribute, reparse data copied with DeviceIoControl,
// FlushFileBuffers.
#include "updater/platform/entries.h"

#include "updater/platform/long_paths.h"

#include <windows.h>

#include <winioctl.h>

#include <vector>

namespace CorvaneSDR::updater {

namespace {

// Works on single entries through Win32 calls, passing paths through extendedPath first. An
// entry's kind comes from its attributes and, for a reparse point, from its tag as well, which
// isLinkLike judges. copyLink relies on that: it reads the raw reparse data of the source, creates
// an empty file or folder, writes the data onto it and asks entryKindOf whether a link came out.
// Errors are Win32 codes in the system category, except operation_not_supported where a link
// cannot be reproduced.
constexpr DWORD kNameSurrogate = 0x20000000; // reparse tags that point to another name

// Must run straight after the failed call, since a further Win32 call may replace the thread's
// last error code.
std::error_code lastError() {
    return std::error_code(int(GetLastError()), std::system_category());
}

// A symbolic link's tag 0xA000000C contains the bit 0x20000000 and counts as a link; a
// deduplicated file's tag 0x80000013 does not, so that entry stays an ordinary file.
bool isLinkLike(DWORD attributes, DWORD tag) {
    // Wine reports Unix symbolic links with the attribute but without a tag.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || (tag & kNameSurrogate));
}

} // namespace

EntryKind entryKindOf(const std::filesystem::path &given) {
    const std::filesystem::path path = extendedPath(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return EntryKind::Missing;
    }
    DWORD tag = 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The attributes only say that there is a reparse point; the find data carries its tag in
        // dwReserved0. If the lookup fails, the tag stays 0 and the entry is reported as a Link.
        WIN32_FIND_DATAW data{};
        const HANDLE find = FindFirstFileW(path.c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            tag = data.dwReserved0;
            FindClose(find);
        }
    }
    if (isLinkLike(attributes, tag)) {
        return EntryKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

bool leadsToFolder(const std::filesystem::path &path) {
    // The attributes are those of the entry itself: a folder link or junction carries the
    // directory attribute too, so its target is not opened.
    const DWORD attributes = GetFileAttributesW(extendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> entries;
    // The search needs the extended form, but results are joined to the folder as the caller gave
    // it, so the prefix does not spread into returned paths.
    const std::wstring pattern = extendedPath(folder).native() + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back(folder / name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

void makeFolder(const std::filesystem::path &path, std::error_code &error) {
    error.clear();
    if (!CreateDirectoryW(extendedPath(path).c_str(), nullptr)) {
        error = lastError();
    }
}

void copyFileEntry(const std::filesystem::path &from, const std::filesystem::path &to,
                   std::error_code &error) {
    error.clear();
    // TRUE makes the copy fail when the destination exists, so nothing is overwritten.
    if (!CopyFileW(extendedPath(from).c_str(), extendedPath(to).c_str(), TRUE)) {
        error = lastError();
    }
}

bool createEmptyFile(const std::filesystem::path &path) {
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

void removeEntry(const std::filesystem::path &given, std::error_code &error) {
    const std::filesystem::path path = extendedPath(given);
    error.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = lastError();
        return;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // The other attributes are kept: read-only plus archive (0x21) becomes 0x20. Read-only
        // alone (0x01) leaves 0, and FILE_ATTRIBUTE_NORMAL is set instead.
        const DWORD writable = attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
    // A folder link or junction is removed like an empty folder: the link goes, the target stays.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    if (!removed) {
        error = lastError();
    }
}

void copyLink(const std::filesystem::path &givenFrom, const std::filesystem::path &givenTo,
              std::error_code &error) {
    const std::filesystem::path from = extendedPath(givenFrom);
    const std::filesystem::path to = extendedPath(givenTo);
    error.clear();
    const DWORD attributes = GetFileAttributesW(from.c_str());
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link and not its target, so a dangling link works
    // too; FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened.
    const HANDLE source = CreateFileW(
        from.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (attributes == INVALID_FILE_ATTRIBUTES || source == INVALID_HANDLE_VALUE) {
        error = lastError();
        if (source != INVALID_HANDLE_VALUE) {
            CloseHandle(source);
        }
        return;
    }
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD length = 0;
    const BOOL read = DeviceIoControl(source, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                      DWORD(data.size()), &length, nullptr);
    if (!read) {
        // Not a link whose reparse data can be read (Wine's links have none).
        error = std::make_error_code(std::errc::operation_not_supported);
    }
    CloseHandle(source);
    if (!read) {
        return;
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The reparse data needs an existing entry of the same kind to sit on. Both branches fail if
    // something is already at the destination, so the cleanup at the end can only remove what was
    // made here.
    const BOOL made = folder ? CreateDirectoryW(to.c_str(), nullptr) : [&] {
        const HANDLE file = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return FALSE;
        }
        CloseHandle(file);
        return TRUE;
    }();
    if (!made) {
        error = lastError();
        return;
    }
    const HANDLE target =
        CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD ignored = 0;
    const BOOL written = target != INVALID_HANDLE_VALUE &&
                         DeviceIoControl(target, FSCTL_SET_REPARSE_POINT, data.data(), length,
                                         nullptr, 0, &ignored, nullptr);
    if (!written) {
        error = std::make_error_code(std::errc::operation_not_supported);
    }
    // This handle shares nothing, so it has to be closed before the entry is queried and, on
    // failure, deleted.
    if (target != INVALID_HANDLE_VALUE) {
        CloseHandle(target);
    }
    // A successful write is not taken as proof. Data whose tag does not name another place, for
    // example, yields an ordinary file or folder here, and is reported as not supported.
    if (!error && entryKindOf(to) != EntryKind::Link) {
        error = std::make_error_code(std::errc::operation_not_supported);
    }
    if (error) {
        folder ? RemoveDirectoryW(to.c_str()) : DeleteFileW(to.c_str());
    }
}

bool flushEntry(const std::filesystem::path &path) {
    // FlushFileBuffers requires write access, hence GENERIC_WRITE although nothing is written;
    // full sharing lets other handles to the file stay open.
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Folders, and read-only files, cannot be opened for writing: nothing to flush here.
        return true;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

} // namespace CorvaneSDR::updater
