// One folder rename with the operating system's own error, for the swap's renames and placing;
// durable once it returns (Windows: write-through; POSIX: the folders holding both names flushed).
// No state; called from the updater's single thread; failure is the error code, nothing throws.
#pragma once

#include <filesystem>
#include <system_error>

namespace CorvaneSDR::updater {

// Renames `from` to `to` in one attempt. On failure `error` holds the system's code: on Windows
// the raw Win32 code (system category; a folder on another volume gives ERROR_NOT_SAME_DEVICE,
// 17), elsewhere errno (EXDEV for another volume). Cleared on success.
void renameFolder(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error);

} // namespace CorvaneSDR::updater
