// One folder rename with the operating system's own error (POSIX: rename(2)).
#include "updater/platform/folder_rename.h"

#include <cerrno>
#include <cstdio>

namespace CorvaneSDR::updater {

void renameFolder(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error) {
    error.clear();
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
}

} // namespace CorvaneSDR::updater
