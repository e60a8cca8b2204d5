// Runs a program to its end for the whole-run tests, with a time limit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// Starts `program` with `arguments` (UTF-8) in `workingDirectory` (empty: this process's),
// waits up to `limitMs`, and returns its exit code; -1 when it could not start or had to be killed
// at the limit.
int runProgram(const std::filesystem::path &program, const std::vector<std::string> &arguments,
               long limitMs, const std::filesystem::path &workingDirectory = {});

// Makes `link` a link to the folder `target`: a symbolic link on POSIX and where Windows allows
// one; under Wine, which cannot make links itself, a Unix symbolic link made by /bin/ln (Wine
// shows it as a folder with the reparse-point attribute). False when no link could be made.
bool makeFolderLink(const std::filesystem::path &link, const std::filesystem::path &target);

// True when `path` is a link itself (not a folder or file it leads to).
bool isLink(const std::filesystem::path &path);

// Removes a test's tree with its links but never what they lead to, read-only files included
// (under Wine, which can neither remove a folder link nor tell one from a folder, by /bin/rm).
void removeTestTree(const std::filesystem::path &path);

// True when the per-user logon entry of the repair is registered (the RunOnce value on Windows,
// the autostart entry under $XDG_CONFIG_HOME elsewhere).
bool repairEntryPresent();

// The 8.3 short form of an existing path (Windows, where the volume makes short names); the path
// itself elsewhere or when it has none.
std::filesystem::path shortPathOf(const std::filesystem::path &path);

// Holds `path` open for reading without delete sharing until the returned value is released, so
// that it cannot be removed (Windows); empty where no such hold exists (POSIX).
std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path &path);

// Writes and reads files whose names the plain Windows path functions cannot reach (trailing dots
// or blanks, device names, over 260 characters), creating the missing folders; plain file I/O
// elsewhere. The write returns false on failure; the read gives empty text.
bool writeAnyName(const std::filesystem::path &path, const std::string &text);
std::string readAnyName(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater::test
