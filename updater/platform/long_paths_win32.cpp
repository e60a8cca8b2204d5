// Path forms on Windows: GetLongPathNameW on the existing leading part, the "\\?\" prefix, and
// LCMapStringEx for the invariant upper case.
#include "updater/platform/long_paths.h"

#include <windows.h>

#include <string>
#include <vector>

namespace CorvaneSDR::updater {

namespace {

// Converts Windows paths between their short, long, extended-length and comparison forms. Other
// functions here recognise a prefix through isExtended, and extendedPath also serves longPathOf,
// whose existence checks go through the prefixed form. comparableFolderOf chains plainPathOf and
// normalFolderOf before changing case, so that different spellings of one folder give equal text.
// Where a system call fails, the functions fall back to a path they already have instead of
// reporting an error.
bool isExtended(const std::wstring &text) {
    return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\??\\");
}

} // namespace

std::filesystem::path longPathOf(const std::filesystem::path &path) {
    // Up to the first element that exists; the elements below it are appended as given.
    std::filesystem::path existing = path;
    std::vector<std::filesystem::path> rest;
    // With only C:\PROGRA~1 present, C:\PROGRA~1\New\a.txt leaves a.txt, then New in `rest`. A
    // relative path with no existing element ends as an empty path.
    while (!existing.empty() &&
           GetFileAttributesW(extendedPath(existing).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::filesystem::path parent = existing.parent_path();
        // A root is its own parent, so a missing drive would otherwise loop forever.
        if (parent == existing) {
            return path;
        }
        rest.push_back(existing.filename());
        existing = parent;
    }
    if (existing.empty()) {
        return path;
    }
    const std::wstring text = existing.native();
    const DWORD size = GetLongPathNameW(text.c_str(), nullptr, 0);
    if (size == 0) {
        return path;
    }
    std::vector<wchar_t> buffer(size + 1);
    // The first call's size counts the terminating null, this length does not. A length that fills
    // the buffer means the name grew between the calls.
    const DWORD length = GetLongPathNameW(text.c_str(), buffer.data(), DWORD(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    std::filesystem::path result(std::wstring(buffer.data(), length));
    // The deepest element was stored first, hence the reverse order.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        result /= *it;
    }
    return result;
}

std::filesystem::path extendedPath(const std::filesystem::path &path) {
    if (isExtended(path.native())) {
        return path;
    }
    std::filesystem::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        absolute = std::filesystem::absolute(path, ec);
        if (ec || !absolute.is_absolute()) {
            return path;
        }
    }
    // Windows doesn't resolve "." and ".." or convert forward slashes behind the prefix, so this
    // must happen before it is added.
    absolute = absolute.lexically_normal();
    absolute.make_preferred();
    const std::wstring &text = absolute.native();
    // \\server\share becomes \\?\UNC\server\share: the two leading backslashes give way to the
    // prefix.
    if (text.starts_with(L"\\\\")) {
        return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
    }
    return std::filesystem::path(L"\\\\?\\" + text);
}

namespace {

// The length of the extended-length prefix that `text` starts with, 0 for none.
std::size_t extendedPrefixLength(const std::wstring &text) {
    // Tested before isExtended, which matches these too and would leave "UNC\" in the path.
    if (text.starts_with(L"\\\\?\\UNC\\") || text.starts_with(L"\\??\\UNC\\")) {
        return 8;
    }
    return isExtended(text) ? 4 : 0;
}

} // namespace

bool isExtendedPath(const std::filesystem::path &path) {
    return isExtended(path.native());
}

std::filesystem::path plainPathOf(const std::filesystem::path &path) {
    const std::wstring &text = path.native();
    const std::size_t prefix = extendedPrefixLength(text);
    if (prefix == 8) {
        return std::filesystem::path(L"\\\\" + text.substr(prefix));
    }
    return std::filesystem::path(text.substr(prefix));
}

std::filesystem::path normalFolderOf(const std::filesystem::path &path) {
    const std::wstring &text = path.native();
    const std::size_t prefix = extendedPrefixLength(text);
    std::filesystem::path folder = std::filesystem::path(text.substr(prefix)).lexically_normal();
    folder.make_preferred();
    if (folder.filename().empty() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return std::filesystem::path(text.substr(0, prefix) + folder.native());
}

std::filesystem::path comparableFolderOf(const std::filesystem::path &path) {
    std::wstring text = path.native();
    // The prefix tests know only backslashes, so //?/C:/Apps must be converted before plainPathOf
    // sees it.
    for (wchar_t &unit : text) {
        if (unit == L'/') {
            unit = L'\\';
        }
    }
    const std::filesystem::path folder = normalFolderOf(plainPathOf(text));
    // The invariant upper case is the one file names are compared by.
    const std::wstring &normal = folder.native();
    if (normal.empty()) {
        return folder;
    }
    std::wstring upper(normal.size(), L'\0');
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, normal.c_str(), int(normal.size()),
                      upper.data(), int(upper.size()), nullptr, nullptr, 0);
    if (length <= 0) {
        return folder;
    }
    upper.resize(std::size_t(length));
    return std::filesystem::path(upper);
}

} // namespace CorvaneSDR::updater
