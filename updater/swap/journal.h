// Swap journal writes: one line that says which step of the swap is about to change the disk.
// Called from the updater's single thread; a failed write is logged and returned as false.
#pragma once

#include "updater/platform/platform.h"
#include "updater/swap/layout.h"

#include <string>

namespace CorvaneSDR::updater {

// Replaces the journal with `text` through the Platform's writeFileAtomic (the stream writer when
// that operation is empty). Logs "could not write the swap journal (<text>)" on failure.
bool writeJournal(Platform &platform, const SwapPaths &paths, const std::string &text);

} // namespace CorvaneSDR::updater
