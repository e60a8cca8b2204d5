// The process's working folder for the length of one run.
#include "updater/main/working_folder.h"

namespace CorvaneSDR::updater {

WorkingFolder::WorkingFolder(const std::filesystem::path &folder, std::error_code &error) {
    std::filesystem::path previous = std::filesystem::current_path(error);
    if (error) {
        return;
    }
    std::filesystem::current_path(folder, error);
    if (!error) {
        previous_ = previous;
    }
}

WorkingFolder::~WorkingFolder() {
    if (!previous_.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
}

} // namespace CorvaneSDR::updater
