// One folder rename with the operating system's own error (POSIX: rename(2)), made durable like
// the Windows write-through rename by flushing the folders that hold the two names.
#include "updater/platform/folder_rename.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace CorvaneSDR::updater {

namespace {

// Flushes a folder's entries to disk. A folder that cannot be flushed (a file system without
// folder fsync) is left as it is: the rename itself has already happened.
void syncFolder(const std::filesystem::path &folder) {
    const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

void renameFolder(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error) {
    error.clear();
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
        return;
    }
    syncFolder(to.parent_path());
    if (from.parent_path() != to.parent_path())
        syncFolder(from.parent_path());
}

} // namespace CorvaneSDR::updater
