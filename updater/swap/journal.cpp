// Swap journal writes: one line that says which step of the swap is about to change the disk.
#include "updater/swap/journal.h"

#include "updater/swap/state_files.h"

namespace CorvaneSDR::updater {

bool writeJournal(Platform &platform, const SwapPaths &paths, const std::string &text) {
    const bool written = platform.writeFileAtomic ? platform.writeFileAtomic(paths.journal, text)
                                                  : writeResultFile(paths.journal, text);
    if (!written) {
        platform.log("could not write the swap journal (" + text + ")");
    }
    return written;
}

} // namespace CorvaneSDR::updater
