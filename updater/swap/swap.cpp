// Swap procedure: journalled folder renames, self-test, and the ways back.
//
// Before each step that changes the disk, the journal names that step (placing, swap-1, swap-2,
// selftest, rollback), so that a run that dies anywhere leaves a journal from which
// recoverFromJournal restores a whole version: the install folder then holds exactly the old tree
// or exactly the new one. The result line is written before the journal is removed: a run that
// dies in between leaves a journal (recovery rolls back and reports) rather than a finished
// install without its result. The logon repair is armed before the first journal line: a failed
// arming then changes nothing at all (the staged tree stays where it is), and whatever a dead run
// leaves from its first write on (journal, new tree) is found and cleared at the next logon.
// Before all that, a swap whose folders lie inside each other (staged tree or state folder in the
// install, the install in the staged tree, the state folder in a tree beside the install) is
// refused untouched: the first rename or removal would carry them away. The new tree is never
// removed while the install folder is missing, since it may then be the only whole version left.
// When the previous tree of an earlier update cannot be removed, the install cannot be renamed onto
// its name; the swap then gives the placing back and stops.
#include "updater/swap/swap.h"

#include "updater/platform/processes.h"
#include "updater/swap/folders.h"
#include "updater/swap/journal.h"
#include "updater/swap/locations.h"
#include "updater/swap/place.h"
#include "updater/swap/recovery.h"
#include "updater/swap/rename.h"
#include "updater/swap/run_wait.h"
#include "updater/swap/self_test.h"
#include "updater/swap/state_files.h"

namespace CorvaneSDR::updater {

namespace {

using Path = std::filesystem::path;

struct PreflightCheck {
    const char *failure; // the log's words when the check does not hold
    Path (*subject)(const UpdateJob &job, const Path &installFolder, const SwapPaths &paths);
    bool (*holds)(const Path &subject);
};

// Checked in this order before anything is written; the first that fails stops the swap.
const PreflightCheck kPreflightChecks[] = {
    {"the install folder is not a folder",
     [](const UpdateJob &, const Path &install, const SwapPaths &) { return install; }, isFolder},
    {"the install folder holds no client",
     [](const UpdateJob &job, const Path &install, const SwapPaths &) {
         return install / job.clientExe;
     },
     pathExists},
    {"the staged folder is not a folder",
     [](const UpdateJob &job, const Path &, const SwapPaths &) { return job.staged; }, isFolder},
    {"the staged folder holds no client",
     [](const UpdateJob &job, const Path &, const SwapPaths &) {
         return job.staged / job.clientExe;
     },
     pathExists},
    {"a new tree already lies beside the install",
     [](const UpdateJob &, const Path &, const SwapPaths &paths) { return paths.newTree; },
     [](const Path &newTree) { return !pathExists(newTree); }},
    {"no file can be created beside the install folder",
     [](const UpdateJob &, const Path &install, const SwapPaths &) { return install; }, writeProbe},
};

// True when every check holds; else `failed` is the first that does not.
bool preflightHolds(const UpdateJob &job, const Path &installFolder, const SwapPaths &paths,
                    const PreflightCheck *&failed) {
    for (const PreflightCheck &check : kPreflightChecks) {
        if (!check.holds(check.subject(job, installFolder, paths))) {
            failed = &check;
            return false;
        }
    }
    return true;
}

bool restartAllowedAfter(Outcome outcome) {
    return outcome != Outcome::OldStillRunning && outcome != Outcome::Broken;
}

// Records the outcome; `settle` removes the journal and disarms (a consistent install this run
// is responsible for).
Outcome record(const UpdateJob &job, Platform &platform, const SwapPaths &paths, Outcome outcome,
               bool restartAllowed, bool settle) {
    const std::string name(outcomeName(outcome));
    writeResultFile(paths.result, resultLine(name, job.version));
    if (settle) {
        removeFile(paths.journal);
        if (!pathExists(paths.journal)) {
            disarmRepairIfSet(platform);
        }
    }
    platform.log("outcome: " + name + " " + job.version);
    if (restartAllowed && job.restart) {
        platform.launch(installFolderOf(job.install) / job.clientExe, {});
    }
    return outcome;
}

Outcome finish(const UpdateJob &job, Platform &platform, const SwapPaths &paths, Outcome outcome) {
    return finishSwap(job, platform, paths, outcome, restartAllowedAfter(outcome));
}

// The new tree goes only while the install folder holds a version.
void removeNewTree(const std::filesystem::path &installFolder, const SwapPaths &paths) {
    if (isFolder(installFolder)) {
        removeTree(paths.newTree);
    }
}

} // namespace

Outcome finishSwap(const UpdateJob &job, Platform &platform, const SwapPaths &paths,
                   Outcome outcome, bool restartAllowed) {
    return record(job, platform, paths, outcome, restartAllowed,
                  outcome != Outcome::Broken && outcome != Outcome::OldStillRunning);
}

Outcome rollBack(const UpdateJob &job, Platform &platform, const SwapPaths &paths,
                 const std::string &tag, Outcome onSuccess) {
    const std::filesystem::path installFolder = installFolderOf(job.install);
    writeJournal(platform, paths, journalLine(JournalStep::Rollback, tag));
    removeTree(paths.failedTree);
    if (renameWithRetry(platform, installFolder, paths.failedTree, job.renameTimeout) &&
        renameWithRetry(platform, paths.previousTree, installFolder, job.renameTimeout)) {
        return finishSwap(job, platform, paths, onSuccess, true);
    }
    return finishSwap(job, platform, paths, Outcome::Broken, false);
}

Outcome undoSwap(const UpdateJob &job, Platform &platform, const SwapPaths &paths) {
    if (!renameWithRetry(platform, paths.previousTree, installFolderOf(job.install),
                         job.renameTimeout)) {
        return finishSwap(job, platform, paths, Outcome::Broken, false);
    }
    removeNewTree(installFolderOf(job.install), paths);
    return finishSwap(job, platform, paths, Outcome::SwapUndone, true);
}

Outcome runSwap(const UpdateJob &job, Platform &platform) {
    const SwapPaths paths = swapPathsFor(job);
    const std::filesystem::path installFolder = installFolderOf(job.install);

    // Held to the end of the swap: no other run may read or change the journal, the trees or the
    // arming meanwhile. A run that cannot take it leaves everything (the result file included) to
    // the one that holds it.
    const RunLock lock = waitForRunLock(job, platform);
    if (!lock.held) {
        platform.log("outcome: NotPossible " + job.version);
        return Outcome::NotPossible;
    }
    if (!platform.waitForOldClient(job.waitTimeout)) {
        return finish(job, platform, paths, Outcome::OldStillRunning);
    }
    const std::string problem = locationProblem(platform, job, ownExecutablePath());
    if (!problem.empty()) {
        // Nothing of this run is on disk, and a journal there is an earlier swap's: keep it.
        platform.log(problem);
        platform.log("pre-flight checks failed; nothing was changed");
        return record(job, platform, paths, Outcome::NotPossible, true, false);
    }
    std::string otherInstall;
    if (journalOfAnotherInstall(job, &otherInstall)) {
        // One state folder serves two installs: the journal is the other's, and so are the repair
        // plan and the arming. Nothing of them is touched.
        platform.log("the swap journal in the state folder belongs to another install (" +
                     otherInstall + "); it is left alone");
        platform.log("pre-flight checks failed; nothing was changed");
        return record(job, platform, paths, Outcome::NotPossible, true, false);
    }
    if (!recoverFromJournal(job, platform)) {
        return finish(job, platform, paths, Outcome::Broken);
    }
    const PreflightCheck *failed = nullptr;
    if (!preflightHolds(job, installFolder, paths, failed)) {
        platform.log(std::string("pre-flight check failed: ") + failed->failure + " (" +
                     utf8Of(failed->subject(job, installFolder, paths)) + ")");
        platform.log("pre-flight checks failed; nothing was changed");
        return finish(job, platform, paths, Outcome::NotPossible);
    }
    if (!armRepairIfSet(platform)) {
        platform.log("could not arm the repair; nothing was changed");
        return finish(job, platform, paths, Outcome::NotPossible);
    }
    Placement placement = Placement::Moved;
    const std::string installText = utf8Of(installFolder);
    if (!writeJournal(
            platform, paths,
            journalLine(JournalStep::Placing, journalTag(job.version, installText, ""))) ||
        !placeStagedTree(platform, job.staged, paths.newTree, placement)) {
        return finish(job, platform, paths, Outcome::NotPossible);
    }

    const std::string tag = journalTag(job.version, installText,
                                       fileIdentityIfSet(platform, paths.newTree / job.clientExe));

    if (!writeJournal(platform, paths, journalLine(JournalStep::Swap1, tag))) {
        removeNewTree(installFolder, paths);
        return finish(job, platform, paths, Outcome::NotPossible);
    }
    removeTree(paths.previousTree);
    if (pathExists(paths.previousTree)) {
        platform.log("could not remove " + utf8Of(paths.previousTree) +
                     " (the previous version); the install is kept as it is");
        unplaceStagedTree(platform, job.staged, paths.newTree, placement);
        return finish(job, platform, paths, Outcome::NotPossible);
    }
    if (!renameWithRetry(platform, installFolder, paths.previousTree, job.renameTimeout)) {
        removeNewTree(installFolder, paths);
        return finish(job, platform, paths, Outcome::SwapUndone);
    }
    if (placement == Placement::Copied) {
        removeStagedCopy(job.staged, job.clientExe);
    }
    if (!writeJournal(platform, paths, journalLine(JournalStep::Swap2, tag)) ||
        !renameWithRetry(platform, paths.newTree, installFolder, job.renameTimeout)) {
        return undoSwap(job, platform, paths);
    }
    if (!writeJournal(platform, paths, journalLine(JournalStep::SelfTest, tag))) {
        return rollBack(job, platform, paths, tag, Outcome::SwapUndone);
    }
    if (!runSelfTest(job, platform, paths)) {
        return rollBack(job, platform, paths, tag, Outcome::RolledBack);
    }
    removeFile(paths.selfTestReport);
    return finish(job, platform, paths, Outcome::Updated);
}

} // namespace CorvaneSDR::updater
