// Folder renames of the swap and the recovery: one attempt, or attempts every 250 ms up to a time
// limit. Called from the updater's single thread; failure is returned (and logged by the retrying
// form), never thrown.
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

#include <filesystem>
#include <system_error>

namespace CorvaneSDR::updater {

// One attempt: the Platform's renameOverride when set, else the filesystem's rename.
void renamePath(Platform &platform, const std::filesystem::path &from,
                const std::filesystem::path &to, std::error_code &error);

// Attempts until one succeeds or `limit` has passed since the first, pausing 250 ms in between.
// Logs "rename <from> -> <to> failed: <message>" when it gives up.
bool renameWithRetry(Platform &platform, const std::filesystem::path &from,
                     const std::filesystem::path &to, Milliseconds limit);

} // namespace CorvaneSDR::updater
