// Folder helpers of the swap: non-throwing tests, removals, copies and renames. Updater's single
// thread; errors are ignored or returned, never thrown. Every change to the disk passes a step
// observer that tests use to stop a run between two steps; the program leaves it empty.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace CorvaneSDR::updater {

// Called just before and just after each change the swap makes to the disk itself (each entry
// removed or copied, each rename, each result-file step); `step` names it.
using StepObserver = std::function<void(const char *step)>;
void setStepObserver(StepObserver observer);
void observeStep(const char *step);

// True when `path` exists and is a folder (a failed query counts as no).
bool isFolder(const std::filesystem::path &path);

// True when something exists at `path`, a dangling link included (a failed query counts as no).
bool pathExists(const std::filesystem::path &path);

// Removes `path` with all its contents, deepest entries first. A link or junction is removed
// itself and never followed; read-only entries are removed too. Errors are ignored: a caller that
// must know checks pathExists afterwards.
void removeTree(const std::filesystem::path &path);

// Removes one file; errors are ignored.
void removeFile(const std::filesystem::path &path);

// Copies the tree `from` to the new folder `to`: links as links (never their targets), each file
// and each folder flushed to disk. The first error stops it; a link the system cannot recreate is
// such an error.
void copyTree(const std::filesystem::path &from, const std::filesystem::path &to,
              std::error_code &error);

// One rename attempt through the filesystem, with the system's error on failure (a folder cannot
// move to another volume this way: cross_device_link, or ERROR_NOT_SAME_DEVICE on Windows).
void systemRename(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error);

} // namespace CorvaneSDR::updater
