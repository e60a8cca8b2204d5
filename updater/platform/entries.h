// Single directory entries seen without following links: what an entry is, listing, making,
// removing (a link itself, never its target; a read-only entry too) and copying entries (a link as
// a link), and flushing a copied entry to disk. On Windows every call takes the extended-length
// form of its path (long_paths.h), so that names with trailing dots or blanks, device names and
// paths over 260 characters are handled like any other. No state; called from the updater's single
// thread; failures are results (an error code, false), nothing throws.
//
// A link is a symbolic link on POSIX; on Windows any entry with FILE_ATTRIBUTE_REPARSE_POINT whose
// tag names another place (symbolic links, junctions, and the untagged links Wine reports for
// Unix symbolic links). Reparse points that hold their own data (deduplicated or cloud files) are
// ordinary files.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace CorvaneSDR::updater {

enum class EntryKind {
    Missing, // nothing there (or it cannot be queried)
    File,    // anything that is neither a folder nor a link
    Folder,  // a real folder, not a link to one
    Link,    // a link to a file or a folder, or a junction, dangling or not
};

EntryKind entryKindOf(const std::filesystem::path &path);

// True when `path` is a folder or a link to one (a failed query counts as no).
bool leadsToFolder(const std::filesystem::path &path);

// The entries of a folder (never "." and ".."), each as `folder` / name; empty when it cannot be
// read.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path &folder);

// Creates one folder (its parent must exist; an existing entry is a failure).
void makeFolder(const std::filesystem::path &path, std::error_code &error);

// Copies one file (bytes and attributes) to `to`, which must not exist.
void copyFileEntry(const std::filesystem::path &from, const std::filesystem::path &to,
                   std::error_code &error);

// Creates an empty file, or empties an existing one; false on failure.
bool createEmptyFile(const std::filesystem::path &path);

// Removes one file, one empty folder, or one link itself (its target stays untouched). A
// read-only attribute is cleared first (Windows). Clears `error` on success.
void removeEntry(const std::filesystem::path &path, std::error_code &error);

// Makes `to` a link to the same place as the link `from`. Where the system cannot make one (Wine
// cannot read or write reparse data) `error` is set and nothing is left at `to`.
void copyLink(const std::filesystem::path &from, const std::filesystem::path &to,
              std::error_code &error);

// Forces a copied file's data, or a folder's entries, to disk (POSIX: fsync). Windows flushes
// files that can be opened for writing and has no flush for folders. False on a failed flush.
bool flushEntry(const std::filesystem::path &path);

} // namespace CorvaneSDR::updater
