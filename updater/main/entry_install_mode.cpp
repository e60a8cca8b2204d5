// Install mode: wait for the old client, swap, and the emergency handling when the swap throws.
//
// The folders are made absolute and long (no 8.3 short names) and the working folder moves to the
// state folder before anything uses them: the client starts the updater from inside the install,
// and a working folder there keeps the install from being renamed, while relative paths would name
// other folders once it moved.
//
// The emergency handling runs when a standard exception escaped the swap, so the disk may be in
// any state the swap passes through. A journal left on disk means recovery can still settle it; no
// journal but a result file written by this run means the swap had finished and only its last
// steps were lost. A result file that is still the one found at the start is an earlier update's
// and says nothing about this run (every write replaces the file, so its identity changes). The
// result is written directly (no temporary file: this path must not depend on more machinery).
#include "updater/main/entry.h"

#include "updater/main/job_builder.h"
#include "updater/main/working_folder.h"
#include "updater/platform/long_paths.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"
#include "updater/swap/locations.h"
#include "updater/swap/run_wait.h"
#include "updater/swap/state_files.h"

#include <exception>
#include <fstream>
#include <system_error>

namespace CorvaneSDR::updater {

namespace {

bool pathExists(const std::filesystem::path &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The result file as found before the swap, to tell this run's result from an earlier one.
struct ResultSnapshot {
    bool exists = false;
    std::string identity;
    std::string text;
};

ResultSnapshot snapshotOf(Platform &platform, const std::filesystem::path &result) {
    ResultSnapshot snapshot;
    snapshot.exists = pathExists(result);
    if (snapshot.exists) {
        snapshot.identity = fileIdentityIfSet(platform, result);
        snapshot.text = readTrimmedFile(result);
    }
    return snapshot;
}

bool writtenSince(Platform &platform, const std::filesystem::path &result,
                  const ResultSnapshot &before) {
    const ResultSnapshot now = snapshotOf(platform, result);
    const bool identitiesDiffer =
        !now.identity.empty() && !before.identity.empty() && now.identity != before.identity;
    return now.exists && (!before.exists || identitiesDiffer || now.text != before.text);
}

Outcome handleEmergency(const UpdateJob &job, Platform &platform, const SwapProcedures &procedures,
                        const ResultSnapshot &resultBefore, const std::exception &error) {
    platform.log(std::string("the swap stopped on an error: ") + error.what());
    Outcome outcome = Outcome::Broken;
    try {
        // The swap's hold on the install ended with it: take it again before the journal is read.
        const RunLock lock = waitForRunLock(job, platform);
        if (!lock.held) {
            platform.log("another run took the install over; it settles the journal");
            return Outcome::NotPossible;
        }
        const SwapPaths paths = swapPathsFor(job.install, job.stateDir, job.version);
        if (!pathExists(paths.journal) && writtenSince(platform, paths.result, resultBefore)) {
            platform.log("the swap had already finished; its result stands");
            return Outcome::NotPossible;
        }
        const bool hadJournal = pathExists(paths.journal);
        RecoveryReport report;
        const bool present = procedures.recoverFromJournal(job, platform, &report) &&
                             pathExists(job.install / job.clientExe);
        // Recovery's own result stands when it kept a version no self-test accepted.
        outcome = !present                                    ? Outcome::Broken
                  : report.resultWritten == Outcome::Untested ? Outcome::Untested
                  : hadJournal                                ? Outcome::SwapUndone
                                                              : Outcome::NotPossible;
        const std::string name(outcomeName(outcome));
        std::ofstream(paths.result, std::ios::binary | std::ios::trunc)
            << name << ' ' << job.version << '\n';
        platform.log("outcome: " + name + " " + job.version);
        if (present) {
            disarmLogonRepair(job);
            if (job.restart) {
                platform.launch(job.install / job.clientExe, {});
            }
        }
    } catch (const std::exception &again) {
        platform.log(std::string("the repair stopped on an error too: ") + again.what());
    }
    return outcome;
}

std::filesystem::path absolutePath(const std::filesystem::path &path) {
    if (isExtendedPath(path)) {
        return plainPathOf(path); // absolute already; the library would read it as root-relative
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

} // namespace

int runInstallMode(const CommandLine &commandLine, const SwapProcedures &procedures,
                   const MessageShower &showMessage, const ConsoleWriter &console) {
    UpdateJob job;
    std::uint32_t waitPid = 0;
    if (!installJobFrom(commandLine, job, waitPid)) {
        console(installUsageProblem(commandLine) + "\n", true);
        return exitUsage;
    }
    // Short (8.3) names are expanded once here: the install folder is renamed by its name, and a
    // short name is no name of its own (its siblings would be made of it).
    job.install = longPathOf(absolutePath(job.install));
    job.staged = longPathOf(absolutePath(job.staged));
    job.stateDir = longPathOf(absolutePath(job.stateDir));
    std::error_code stateError;
    if (!pathExists(job.stateDir) && pathExists(absoluteFolder(job.stateDir).parent_path())) {
        std::filesystem::create_directory(job.stateDir, stateError);
    }
    std::ofstream log(logPathFor(job.stateDir), std::ios::binary | std::ios::app);
    Platform platform = makeDefaultPlatform(job, log);
    addInstallOperations(platform, job, waitPid);
    platform.log("CorvaneSDRUpdater: installing " + job.version);
    std::error_code folderError;
    const WorkingFolder workingFolder(job.stateDir, folderError);
    if (folderError) {
        platform.log("could not work from the state folder: " + folderError.message());
    }

    Outcome outcome = Outcome::Broken;
    const ResultSnapshot resultBefore = snapshotOf(platform, swapPathsFor(job).result);
    try {
        outcome = procedures.runSwap(job, platform);
    } catch (const std::exception &error) {
        outcome = handleEmergency(job, platform, procedures, resultBefore, error);
    }
    if (outcome == Outcome::Broken) {
        showFatalMessage(job, showMessage);
    }
    return outcome == Outcome::Updated ? exitSucceeded : exitFailed;
}

} // namespace CorvaneSDR::updater
