// Path forms on POSIX: there are no short names and no length or name limits to get around.
#include "updater/platform/long_paths.h"

namespace CorvaneSDR::updater {

std::filesystem::path longPathOf(const std::filesystem::path &path) {
    return path;
}

std::filesystem::path extendedPath(const std::filesystem::path &path) {
    return path;
}

} // namespace CorvaneSDR::updater
