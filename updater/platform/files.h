// Durable file writes and file identities. No state; called from the updater's single thread.
// Failures are results (false, empty text); nothing throws.
#pragma once

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// Replaces the file's contents with `text` (raw bytes) all-or-nothing and durably: creates the
// missing folders, writes and flushes path + ".tmp" to disk, then renames it onto `path`. On
// failure the previous contents stay; a failed temporary file may stay behind.
bool writeFileDurably(const std::filesystem::path &path, const std::string &text);

// The 25-character identity "%08lx-%08lx%08lx" (volume, index high, index low) of a file or
// folder; it survives renames of the folder that holds it. Empty when the file cannot be read.
std::string fileIdentityOf(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater
