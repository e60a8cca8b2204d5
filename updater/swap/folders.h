// Folder helpers of the swap: non-throwing tests and removals. Any thread; errors are ignored or
// reported as false, never thrown.
#pragma once

#include <filesystem>

namespace CorvaneSDR::updater {

// True when `path` exists and is a folder (a failed query counts as no).
bool isFolder(const std::filesystem::path &path);

// True when something exists at `path` (a failed query counts as no).
bool pathExists(const std::filesystem::path &path);

// Removes `path` with all its contents; errors are ignored.
void removeTree(const std::filesystem::path &path);

// Removes one file; errors are ignored.
void removeFile(const std::filesystem::path &path);

// One rename attempt through the filesystem, with the system's error on failure (a folder cannot
// move to another volume this way: the error is then equivalent to errc::cross_device_link).
void systemRename(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error);

} // namespace CorvaneSDR::updater
