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

// True for a path in the extended-length form ("\\?\..."; Windows only): absolute as it stands, and
// never to be handed to the library's absolute(), which reads it as relative to the drive's root.
bool isExtendedPath(const std::filesystem::path &path);

// The path without its extended-length prefix ("\\?\C:\x" is "C:\x", "\\?\UNC\s\x" is "\\s\x"), so
// that journals, siblings, locks and the client's command line see one plain form; the file calls
// add the prefix again (extendedPath). Other paths, and every path elsewhere, as they are.
std::filesystem::path plainPathOf(const std::filesystem::path &path);

// The folder normalised lexically ("." and ".." resolved, redundant separators dropped, no trailing
// separator; backslashes on Windows). Windows: an extended-length prefix ("\\?\", "\\?\UNC\")
// stays as it is, which the library's normalisation would fold to a root-relative "\?\".
std::filesystem::path normalFolderOf(const std::filesystem::path &path);

// The text by which spellings of one folder compare equal: normalised lexically, no trailing
// separator. Windows: without the extended-length prefix ("\\?\UNC\" becomes "\\"), backslashes,
// and every letter in upper case as the file system ignores case (not only ASCII).
std::filesystem::path comparableFolderOf(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater
