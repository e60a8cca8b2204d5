// One filesystem rename with the system's error (Windows). The C runtime's rename keeps the
// cross-volume condition (EXDEV) that std::filesystem::rename folds into EIO there; folders are
// never replaced by a rename on Windows, so its lack of a replace flag changes nothing.
#include "updater/swap/folders.h"

#include <cerrno>
#include <cstdio>

namespace CorvaneSDR::updater {

void systemRename(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error) {
    observeStep("rename");
    error.clear();
    if (_wrename(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    observeStep("renamed");
}

} // namespace CorvaneSDR::updater
