// Placing the staged tree beside the install: a rename, or a copy when it lies on another volume.
#include "updater/swap/place.h"

#include "updater/platform/entries.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/rename.h"

namespace CorvaneSDR::updater {

namespace {

bool isOtherVolume(const std::error_code &error) {
    if (error == std::errc::cross_device_link) {
        return true;
    }
#ifdef _WIN32
    // ERROR_NOT_SAME_DEVICE, from a rename that reports the raw system error.
    return error.category() == std::system_category() && error.value() == 17;
#else
    return false;
#endif
}

} // namespace

bool placeStagedTree(Platform &platform, const std::filesystem::path &staged,
                     const std::filesystem::path &newTree, Placement &placement) {
    std::error_code error;
    renamePath(platform, staged, newTree, error);
    if (!error) {
        placement = Placement::Moved;
        return true;
    }
    if (!isOtherVolume(error)) {
        platform.log("the staged tree could not be moved beside the install: " + error.message());
        return false;
    }
    platform.log("staged tree is on another volume (" + error.message() +
                 "); copying it beside the install");
    removeTree(newTree);
    std::error_code copyError;
    copyTree(staged, newTree, copyError);
    if (!copyError && !flushEntry(newTree.parent_path())) {
        copyError = std::make_error_code(std::errc::io_error);
    }
    if (copyError) {
        platform.log("copy failed: " + copyError.message());
        removeTree(newTree);
        return false;
    }
    placement = Placement::Copied;
    return true;
}

void unplaceStagedTree(Platform &platform, const std::filesystem::path &staged,
                       const std::filesystem::path &newTree, Placement placement) {
    if (placement == Placement::Moved) {
        std::error_code error;
        renamePath(platform, newTree, staged, error);
        if (!error) {
            return;
        }
        platform.log("rename " + utf8Of(newTree) + " -> " + utf8Of(staged) +
                     " failed: " + error.message() + "; the new tree is removed");
    }
    removeTree(newTree);
}

void removeStagedCopy(const std::filesystem::path &staged, const std::filesystem::path &clientExe) {
    // A staged tree without its client executable fails every later pre-flight check; one whose
    // executable cannot go stays whole.
    removeFile(staged / clientExe);
    if (!pathExists(staged / clientExe)) {
        removeTree(staged);
    }
}

} // namespace CorvaneSDR::updater
