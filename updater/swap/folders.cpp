// Folder helpers of the swap: non-throwing tests, removals, copies and renames.
#include "updater/swap/folders.h"

#include "updater/platform/folder_rename.h"

#include <vector>

namespace CorvaneSDR::updater {

namespace fs = std::filesystem;

namespace {

StepObserver &stepObserver() {
    static StepObserver observer;
    return observer;
}

std::vector<fs::path> childrenOf(const fs::path &folder) {
    std::vector<fs::path> children;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        children.push_back(it->path());
    }
    return children;
}

} // namespace

void setStepObserver(StepObserver observer) {
    stepObserver() = std::move(observer);
}

void observeStep(const char *step) {
    if (stepObserver()) {
        stepObserver()(step);
    }
}

bool isFolder(const fs::path &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool pathExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void removeTree(const fs::path &path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        return;
    }
    if (fs::is_directory(status)) {
        for (const fs::path &child : childrenOf(path)) {
            removeTree(child);
        }
    }
    observeStep("remove");
    fs::remove(path, ec);
    observeStep("removed");
}

void removeFile(const fs::path &path) {
    observeStep("remove file");
    std::error_code ec;
    fs::remove(path, ec);
    observeStep("removed file");
}

void copyTree(const fs::path &from, const fs::path &to, std::error_code &error) {
    error.clear();
    const fs::file_status status = fs::symlink_status(from, error);
    if (error) {
        return;
    }
    observeStep("copy");
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, error);
    } else if (fs::is_directory(status)) {
        fs::create_directory(to, error);
    } else {
        fs::copy_file(from, to, error);
    }
    observeStep("copied");
    if (error || !fs::is_directory(status)) {
        return;
    }
    for (const fs::path &child : childrenOf(from)) {
        copyTree(child, to / child.filename(), error);
        if (error) {
            return;
        }
    }
}

void systemRename(const fs::path &from, const fs::path &to, std::error_code &error) {
    observeStep("rename");
    renameFolder(from, to, error);
    observeStep("renamed");
}

} // namespace CorvaneSDR::updater
