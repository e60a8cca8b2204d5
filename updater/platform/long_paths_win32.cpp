// Path forms on Windows: GetLongPathNameW on the existing leading part, and the "\\?\" prefix.
#include "updater/platform/long_paths.h"

#include <windows.h>

#include <string>
#include <vector>

namespace CorvaneSDR::updater {

namespace {

bool isExtended(const std::wstring &text) {
    return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\??\\");
}

} // namespace

std::filesystem::path longPathOf(const std::filesystem::path &path) {
    // Up to the first element that exists; the elements below it are appended as given.
    std::filesystem::path existing = path;
    std::vector<std::filesystem::path> rest;
    while (!existing.empty() &&
           GetFileAttributesW(extendedPath(existing).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::filesystem::path parent = existing.parent_path();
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
    const DWORD length = GetLongPathNameW(text.c_str(), buffer.data(), DWORD(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    std::filesystem::path result(std::wstring(buffer.data(), length));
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
    absolute = absolute.lexically_normal();
    absolute.make_preferred();
    const std::wstring &text = absolute.native();
    if (text.starts_with(L"\\\\")) {
        return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
    }
    return std::filesystem::path(L"\\\\?\\" + text);
}

} // namespace CorvaneSDR::updater
