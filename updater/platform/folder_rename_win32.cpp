// One folder rename with the operating system's own error (Windows: MoveFileExW). A folder cannot
// be copied by a move, so the copy flag is left out: a folder on another volume then fails with
// ERROR_NOT_SAME_DEVICE rather than a copy attempt's access error.
#include "updater/platform/folder_rename.h"

#include "updater/platform/long_paths.h"

#include <windows.h>

namespace CorvaneSDR::updater {

void renameFolder(const std::filesystem::path &from, const std::filesystem::path &to,
                  std::error_code &error) {
    error.clear();
    if (!MoveFileExW(extendedPath(from).c_str(), extendedPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        error = std::error_code(int(GetLastError()), std::system_category());
    }
}

} // namespace CorvaneSDR::updater
