// Directory entries on POSIX: lstat, unlink or rmdir, readlink and symlink, fsync.
#include "updater/platform/entries.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CorvaneSDR::updater {

// Queries and changes directory entries through direct system calls. entryKindOf uses lstat and so
// describes a link itself, and removeEntry and flushEntry pick their system call or open flags
// from its answer; leadsToFolder uses stat and looks through the link. Functions with an error
// parameter clear it first and set it only on failure, so a caller's old value never passes for a
// new result. No state is kept between calls.
EntryKind entryKindOf(const std::filesystem::path &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return EntryKind::Missing;
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(info.st_mode) ? EntryKind::Folder : EntryKind::File;
}

bool leadsToFolder(const std::filesystem::path &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path());
    }
    return entries;
}

void makeFolder(const std::filesystem::path &path, std::error_code &error) {
    error.clear();
    if (mkdir(path.c_str(), 0777) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
}

void copyFileEntry(const std::filesystem::path &from, const std::filesystem::path &to,
                   std::error_code &error) {
    error.clear();
    std::filesystem::copy_file(from, to, error);
}

bool createEmptyFile(const std::filesystem::path &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void removeEntry(const std::filesystem::path &path, std::error_code &error) {
    error.clear();
    // A link to a folder counts as Link, so unlink takes the link away and its target is not
    // touched. rmdir refuses a folder that still has entries.
    const int result =
        entryKindOf(path) == EntryKind::Folder ? rmdir(path.c_str()) : unlink(path.c_str());
    if (result != 0) {
        error = std::error_code(errno, std::generic_category());
    }
}

void copyLink(const std::filesystem::path &from, const std::filesystem::path &to,
              std::error_code &error) {
    error.clear();
    std::vector<char> target(4096);
    // readlink cuts a long target short without an error and adds no terminator, so only a length
    // below the buffer size proves the text complete. A result of exactly 4096 doubles the buffer
    // to 8192 and reads again.
    for (;;) {
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0) {
            error = std::error_code(errno, std::generic_category());
            return;
        }
        if (std::size_t(length) < target.size()) {
            target.resize(std::size_t(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    target.push_back('\0');
    if (symlink(target.data(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
}

bool flushEntry(const std::filesystem::path &path) {
    const bool folder = entryKindOf(path) == EntryKind::Folder;
    // O_NOFOLLOW makes the open fail for a link, so the result is false and its target is not
    // flushed.
    const int fd =
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        return false;
    }
    // File systems that cannot sync a folder report EINVAL; its entries are as durable as they
    // allow.
    const bool flushed = fsync(fd) == 0 || (folder && errno == EINVAL);
    close(fd);
    return flushed;
}

} // namespace CorvaneSDR::updater
