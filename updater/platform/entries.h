// Single directory entries seen without following links: what an entry is, removing it (a link
// itself, never its target; a read-only entry too), copying a link as a link, and flushing a
// copied entry to disk. No state; called from the updater's single thread; failures are results
// (an error code, false), nothing throws.
//
// A link is a symbolic link on POSIX; on Windows any entry with FILE_ATTRIBUTE_REPARSE_POINT whose
// tag names another place (symbolic links, junctions, and the untagged links Wine reports for
// Unix symbolic links). Reparse points that hold their own data (deduplicated or cloud files) are
// ordinary files.
#pragma once

#include <filesystem>
#include <system_error>

namespace CorvaneSDR::updater {

enum class EntryKind {
    Missing, // nothing there (or it cannot be queried)
    File,    // anything that is neither a folder nor a link
    Folder,  // a real folder, not a link to one
    Link,    // a link to a file or a folder, or a junction, dangling or not
};

EntryKind entryKindOf(const std::filesystem::path &path);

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
