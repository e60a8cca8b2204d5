// One filesystem rename with the system's error (POSIX: rename(2) through std::filesystem).
#include "updater/swap/folders.h"

namespace CorvaneSDR::updater {

void systemRename(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error) {
    observeStep("rename");
    error.clear();
    std::filesystem::rename(from, to, error);
    observeStep("renamed");
}

} // namespace CorvaneSDR::updater
