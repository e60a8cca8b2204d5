// Placing the staged tree beside the install: one rename on the same volume, a recursive copy
// (and removal of the staged tree) across volumes. Updater's single thread; false on failure, with
// the reason logged and no partial new tree left behind.
#pragma once

#include "updater/platform/platform.h"

#include <filesystem>

namespace CorvaneSDR::updater {

// After a copy the staged tree loses `clientExe` first, so that a removal that dies half-way
// never leaves a staged tree that a later install would take as complete.
bool placeStagedTree(Platform &platform, const std::filesystem::path &staged,
                     const std::filesystem::path &newTree, const std::filesystem::path &clientExe);

} // namespace CorvaneSDR::updater
