// Placing the staged tree beside the install: a rename, or a copy when it lies on another volume.
#include "updater/swap/place.h"

#include "updater/swap/folders.h"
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
                     const std::filesystem::path &newTree, const std::filesystem::path &clientExe) {
    std::error_code error;
    renamePath(platform, staged, newTree, error);
    if (!error) {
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
    if (copyError) {
        platform.log("copy failed: " + copyError.message());
        removeTree(newTree);
        return false;
    }
    // A staged tree without its client executable fails every later pre-flight check; one whose
    // executable cannot go stays whole.
    removeFile(staged / clientExe);
    if (!pathExists(staged / clientExe)) {
        removeTree(staged);
    }
    return true;
}

} // namespace CorvaneSDR::updater
