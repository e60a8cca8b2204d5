// Folder helpers of the swap: non-throwing tests and removals.
#include "updater/swap/folders.h"

namespace CorvaneSDR::updater {

bool isFolder(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool pathExists(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void removeTree(const std::filesystem::path &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void removeFile(const std::filesystem::path &path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace CorvaneSDR::updater
