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
//
// The result line written before the journal goes says what the install then holds, so that a
// recovery that dies after its moves still corrects the result when it is repeated:
//   - "SwapUndone" when the old version is in the install folder (brought back, or never moved)
//     and the result would otherwise claim an update or a move happened;
//   - "Untested" when the install folder may hold the new version that no self-test accepted:
//     the new tree was the only whole version left, or the journal cannot be read (it names no
//     step) while the install and the previous tree are both there and no new tree lies beside
//     them, so that nothing tells the old version from the new one and moving either is a guess.
// A journal whose install field names another folder that still exists (or whose trees beside it
// do) belongs to another install sharing this state folder: it is left alone.
#include "updater/swap/recovery.h"

#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/rename.h"
#include "updater/swap/state_files.h"

namespace CorvaneSDR::updater {

namespace {

bool identityMismatch(const UpdateJob &job, Platform &platform,
                      const std::filesystem::path &installFolder, const std::string &identity) {
    return !identity.empty() && hasFileIdentities(platform) && isFolder(installFolder) &&
           platform.fileIdentity(installFolder / job.clientExe) != identity;
}

// What the install folder holds after the moves, as far as the disk tells.
enum class Installed { Old, MaybeNew, Other };

void writeResult(const SwapPaths &paths, const UpdateJob &job, Outcome outcome,
                 RecoveryReport &report) {
    writeResultFile(paths.result, resultLine(std::string(outcomeName(outcome)), job.version));
    report.resultWritten = outcome;
}

} // namespace

bool journalOfAnotherInstall(const UpdateJob &job, std::string *journalInstall) {
    const SwapPaths paths = swapPathsFor(job);
    if (!pathExists(paths.journal)) {
        return false;
    }
    const JournalReading reading = readJournalText(readTrimmedFile(paths.journal));
    if (journalInstall) {
        *journalInstall = reading.install;
    }
    std::filesystem::path named;
    if (reading.install.empty() || !pathFromUtf8(reading.install, named) ||
        sameFolderText(installFolderOf(named), installFolderOf(job.install))) {
        return false;
    }
    // Only an install that still has a folder to settle owns the journal; one whose folders are all
    // gone (the install and its state folder were moved together) leaves it to this one.
    for (const char *suffix : {"", ".previous", ".new", ".failed"}) {
        if (pathExists(siblingOf(named, suffix))) {
            return true;
        }
    }
    return false;
}

bool recoverFromJournal(const UpdateJob &job, Platform &platform, bool *moved) {
    RecoveryReport report;
    const bool recovered = recoverFromJournal(job, platform, report);
    if (moved) {
        *moved = report.moved;
    }
    return recovered;
}

bool recoverFromJournal(const UpdateJob &job, Platform &platform, RecoveryReport &report) {
    report = RecoveryReport{};
    const SwapPaths paths = swapPathsFor(job);
    const std::filesystem::path installFolder = installFolderOf(job.install);
    if (!pathExists(paths.journal)) {
        return true;
    }
    const std::string text = readTrimmedFile(paths.journal);
    platform.log("found a swap journal (" + text + "); recovering");
    std::string otherInstall;
    if (journalOfAnotherInstall(job, &otherInstall)) {
        platform.log("the swap journal belongs to another install (" + otherInstall +
                     "); it is left alone");
        report.foreignJournal = true;
        return false;
    }
    const JournalReading reading = readJournalText(text);
    if (!reading.recognised) {
        platform.log("the swap journal names no step (unreadable or torn); the folders decide");
    }

    Installed installed = Installed::Old;
    if (reading.newTreeMayBeInstalled && isFolder(installFolder) && isFolder(paths.previousTree)) {
        if (identityMismatch(job, platform, installFolder, reading.identity)) {
            platform.log("the install is not the tree this swap left (reinstalled?); it is kept");
            installed = Installed::Other;
        } else {
            removeTree(paths.failedTree);
            if (!renameWithRetry(platform, installFolder, paths.failedTree, job.renameTimeout)) {
                return false;
            }
            report.moved = true;
        }
    } else if (!reading.recognised && isFolder(installFolder) && isFolder(paths.previousTree) &&
               !pathExists(paths.newTree)) {
        platform.log("which version the install holds is not known; it is kept, untested");
        installed = Installed::MaybeNew;
    }

    if (!isFolder(installFolder)) {
        // Where a whole version can come from, best first.
        const std::filesystem::path *source = isFolder(paths.previousTree) ? &paths.previousTree
                                              : isFolder(paths.newTree)    ? &paths.newTree
                                                                           : nullptr;
        if (!source) {
            platform.log("no install and nothing to restore it from");
            return false;
        }
        if (!renameWithRetry(platform, *source, installFolder, job.renameTimeout)) {
            return false;
        }
        report.moved = true;
        installed = source == &paths.newTree ? Installed::MaybeNew : Installed::Old;
    }

    if (installed == Installed::MaybeNew) {
        writeResult(paths, job, Outcome::Untested, report);
    } else if (report.moved || readTrimmedFile(paths.result).starts_with("Updated ")) {
        writeResult(paths, job, Outcome::SwapUndone, report);
    }
    removeTree(paths.newTree);
    removeFile(paths.journal);
    return true;
}

} // namespace CorvaneSDR::updater
