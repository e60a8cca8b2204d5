// Durable writes and file identities on POSIX: write, fsync of the file, rename, fsync of its
// folder; the identity is the device and inode number.
#include "updater/platform/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CorvaneSDR::updater {

namespace {

bool writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Makes the rename itself durable. File systems that cannot sync a folder report EINVAL; the
// rename is then as durable as they allow.
bool syncFolder(const std::filesystem::path &folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced;
}

} // namespace

bool writeFileDurably(const std::filesystem::path &path, const std::string &text) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const std::string temporary = path.native() + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool stored = writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !stored) {
        return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0 && syncFolder(path.parent_path());
}

std::string fileIdentityOf(const std::filesystem::path &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    // The device number can be wider than 32 bits: fold it, so the text keeps its 25 characters.
    const unsigned long long device = info.st_dev;
    const unsigned long long inode = info.st_ino;
    char text[64];
    std::snprintf(text, sizeof(text), "%08lx-%08lx%08lx",
                  static_cast<unsigned long>((device ^ (device >> 32)) & 0xFFFFFFFFu),
                  static_cast<unsigned long>(inode >> 32),
                  static_cast<unsigned long>(inode & 0xFFFFFFFFu));
    return text;
}

} // namespace CorvaneSDR::updater
