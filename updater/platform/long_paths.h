// Path forms for the Windows file calls: the long form of a path given with 8.3 short names, and
// the extended-length form ("\\?\") under which names with trailing dots or blanks, device names
// ("con", "COM1.log") and paths over 260 characters reach the file system as they are. Elsewhere
// both return the path unchanged. Pure apart from the long-name lookup; any thread; a lookup that
// fails leaves the path as it was.
#pragma once

#include <filesystem>

namespace CorvaneSDR::updater {

// Every element of the longest existing leading part of `path` in its long form (the rest, not on
// disk yet, as given). Windows: GetLongPathNameW; elsewhere the path itself.
std::filesystem::path longPathOf(const std::filesystem::path &path);

// The form every file call of the updater uses. Windows: "\\?\" before an absolute path with a
// drive, "\\?\UNC\" instead of the "\\" of a share, after lexical normalisation with backslashes
// (no GetFullPathNameW, which would strip trailing dots and blanks); an already extended path
// stays. Elsewhere the path itself.
std::filesystem::path extendedPath(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater
