// Recovery from a swap journal left by an interrupted or Broken swap.
//
// The journal names the last step the swap began. Up to "swap-1" the install folder still holds
// the old tree unless the first rename completed, in which case the old tree is the previous tree.
// From "swap-2" on the install folder may hold the new tree; it is recognised by being present
// together with the previous tree (and, when the journal carries one, by the identity of its
// client executable, which survives folder renames). Recovery therefore
//   1. moves a new tree out of the install folder to the failed tree,
//   2. fills an empty install name from the previous tree, else from the new tree,
//   3. removes the new tree and, last, the journal.
// Each step only renames whole folders and leaves the journal in place until the end, so a
// recovery that dies is repeated from the start and reaches the same end: the old tree in the
// install folder (the new one when nothing else is left), no new tree, no journal.
// A journal means the swap never finished, so a result line that claims "Updated" is not true of
// what recovery leaves; it is replaced by "SwapUndone" (as after any move) before the journal goes,
// so that a recovery that dies after its moves still corrects the result when it is repeated.
#include "updater/swap/recovery.h"

#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/rename.h"
#include "updater/swap/state_files.h"

#include <array>

namespace CorvaneSDR::updater {

namespace {

bool identityMismatch(const UpdateJob &job, Platform &platform,
                      const std::filesystem::path &installFolder, const std::string &identity) {
    return !identity.empty() && hasFileIdentities(platform) && isFolder(installFolder) &&
           platform.fileIdentity(installFolder / job.clientExe) != identity;
}

} // namespace

bool recoverFromJournal(const UpdateJob &job, Platform &platform, bool *moved) {
    bool unused = false;
    bool &anyMoved = moved ? *moved : unused;
    anyMoved = false;
    const SwapPaths paths = swapPathsFor(job);
    const std::filesystem::path installFolder = installFolderOf(job.install);
    if (!pathExists(paths.journal)) {
        return true;
    }
    const std::string text = readTrimmedFile(paths.journal);
    platform.log("found a swap journal (" + text + "); recovering");
    const JournalReading reading = readJournalText(text);

    if (reading.newTreeMayBeInstalled && isFolder(installFolder) && isFolder(paths.previousTree)) {
        if (identityMismatch(job, platform, installFolder, reading.identity)) {
            platform.log("the install is not the tree this swap left (reinstalled?); it is kept");
        } else {
            removeTree(paths.failedTree);
            if (!renameWithRetry(platform, installFolder, paths.failedTree, job.renameTimeout)) {
                return false;
            }
            anyMoved = true;
        }
    }

    if (!isFolder(installFolder)) {
        // Where a whole version can come from, best first.
        const std::array<const std::filesystem::path *, 2> sources = {&paths.previousTree,
                                                                      &paths.newTree};
        const std::filesystem::path *source = nullptr;
        for (const auto *candidate : sources) {
            if (isFolder(*candidate)) {
                source = candidate;
                break;
            }
        }
        if (!source) {
            platform.log("no install and nothing to restore it from");
            return false;
        }
        if (!renameWithRetry(platform, *source, installFolder, job.renameTimeout)) {
            return false;
        }
        anyMoved = true;
    }

    if (anyMoved || readTrimmedFile(paths.result).starts_with("Updated ")) {
        writeResultFile(paths.result, resultLine("SwapUndone", job.version));
    }
    removeTree(paths.newTree);
    removeFile(paths.journal);
    return true;
}

} // namespace CorvaneSDR::updater
