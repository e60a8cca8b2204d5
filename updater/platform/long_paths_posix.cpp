// Path forms on POSIX: there are no short names and no length or name limits to get around, and
// letter case names other folders.
#include "updater/platform/long_paths.h"

namespace CorvaneSDR::updater {

std::filesystem::path longPathOf(const std::filesystem::path &path) {
    return path;
}

std::filesystem::path extendedPath(const std::filesystem::path &path) {
    return path;
}

bool isExtendedPath(const std::filesystem::path &) {
    return false;
}

std::filesystem::path plainPathOf(const std::filesystem::path &path) {
    return path;
}

std::filesystem::path normalFolderOf(const std::filesystem::path &path) {
    std::filesystem::path folder = path.lexically_normal();
    if (folder.filename().empty() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

std::filesystem::path comparableFolderOf(const std::filesystem::path &path) {
    return normalFolderOf(path);
}

} // namespace CorvaneSDR::updater
