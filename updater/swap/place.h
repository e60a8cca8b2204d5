// Placing the staged tree beside the install: one rename on the same volume, a recursive copy
// across volumes. Updater's single thread; false on failure, with the reason logged and no
// partial new tree left behind.
#pragma once

#include "updater/platform/platform.h"

#include <filesystem>

namespace CorvaneSDR::updater {

// How the staged tree reached the new tree's place.
enum class Placement {
    Moved,  // renamed: the staged tree is now the new tree
    Copied, // copied from another volume: the staged tree is still whole
};

// Places `staged` at `newTree`; `placement` tells how (left unchanged on failure). A copy leaves
// the staged tree in place, so that the swap can still give up without losing the download.
bool placeStagedTree(Platform &platform, const std::filesystem::path &staged,
                     const std::filesystem::path &newTree, Placement &placement);

// Gives the placing back: a moved tree is renamed back to `staged` (removed when that fails, so
// no new tree stays beside the install), a copied one is removed. Only call it while the install
// folder is in place.
void unplaceStagedTree(Platform &platform, const std::filesystem::path &staged,
                       const std::filesystem::path &newTree, Placement placement);

// Removes a staged tree that was copied, `clientExe` first, so that a removal that dies half-way
// never leaves a staged tree that a later install would take as complete.
void removeStagedCopy(const std::filesystem::path &staged, const std::filesystem::path &clientExe);

} // namespace CorvaneSDR::updater
