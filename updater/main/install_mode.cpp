// Install mode: wait for the old client, swap, and the emergency handling when the swap throws.
//
// The emergency handling runs when a standard exception escaped the swap, so the disk may be in
// any state the swap passes through. A journal left on disk means recovery can still settle it;
// no journal but a result file means the swap had finished and only its last steps were lost. The
// result is written directly (no temporary file: this path must not depend on more machinery).
#include "updater/main/entry.h"

#include "updater/main/job_builder.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"

#include <exception>
#include <fstream>
#include <system_error>

namespace CorvaneSDR::updater {

namespace {

bool pathExists(const std::filesystem::path &path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

Outcome handleEmergency(const UpdateJob &job, Platform &platform, const SwapProcedures &procedures,
                        const std::exception &error) {
    platform.log(std::string("the swap stopped on an error: ") + error.what());
    Outcome outcome = Outcome::Broken;
    try {
        const SwapPaths paths = swapPathsFor(job.install, job.stateDir, job.version);
        if (!pathExists(paths.journal) && pathExists(paths.result)) {
            platform.log("the swap had already finished; its result stands");
            return Outcome::NotPossible;
        }
        const bool hadJournal = pathExists(paths.journal);
        const bool present = procedures.recoverFromJournal(job, platform, nullptr) &&
                             pathExists(job.install / job.clientExe);
        outcome = !present     ? Outcome::Broken
                  : hadJournal ? Outcome::SwapUndone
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

} // namespace

int runInstallMode(const CommandLine &commandLine, const SwapProcedures &procedures,
                   const MessageShower &showMessage) {
    UpdateJob job;
    std::uint32_t waitPid = 0;
    if (!installJobFrom(commandLine, job, waitPid)) {
        return exitUsage;
    }
    std::ofstream log(logPathFor(job.stateDir), std::ios::binary | std::ios::app);
    Platform platform = makeDefaultPlatform(job, log);
    addInstallOperations(platform, job, waitPid);
    platform.log("CorvaneSDRUpdater: installing " + job.version);

    Outcome outcome = Outcome::Broken;
    try {
        outcome = procedures.runSwap(job, platform);
    } catch (const std::exception &error) {
        outcome = handleEmergency(job, platform, procedures, error);
    }
    if (outcome == Outcome::Broken) {
        showFatalMessage(job, showMessage);
    }
    return outcome == Outcome::Updated ? exitSucceeded : exitFailed;
}

} // namespace CorvaneSDR::updater
