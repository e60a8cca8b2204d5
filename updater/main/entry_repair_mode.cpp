// Repair mode: the run that the logon entry starts after an interrupted update.
#include "updater/main/entry.h"

#include "updater/main/job_builder.h"
#include "updater/main/working_folder.h"
#include "updater/platform/long_paths.h"
#include "updater/platform/processes.h"
#include "updater/platform/repair_arming.h"
#include "updater/swap/layout.h"

#include <exception>
#include <fstream>

namespace CorvaneSDR::updater {

int runRepairMode(const CommandLine &commandLine, const SwapProcedures &procedures,
                  const MessageShower &showMessage) {
    // Started from the logon entry: make sure it does not start us again by itself.
    consumeRepairCommand();
    UpdateJob job = repairJobFrom(commandLine, ownExecutablePath().parent_path());
    std::error_code absoluteError;
    const std::filesystem::path stateDir =
        isExtendedPath(job.stateDir) ? plainPathOf(job.stateDir)
                                     : std::filesystem::absolute(job.stateDir, absoluteError);
    if (!absoluteError) {
        job.stateDir = longPathOf(stateDir);
    }
    std::ofstream log(logPathFor(job.stateDir), std::ios::binary | std::ios::app);
    Platform platform = makeDefaultPlatform(job, log);
    std::error_code folderError;
    const WorkingFolder workingFolder(job.stateDir, folderError);
    if (!procedures.readRepairPlan(job)) {
        platform.log("CorvaneSDRUpdater: no repair plan; nothing to repair");
        unregisterRepairCommand();
        return exitSucceeded;
    }
    job.install = longPathOf(job.install); // plans of older runs may hold a short name
    addRepairOperations(platform, job);
    platform.log("CorvaneSDRUpdater: repairing the install after an interrupted update to " +
                 job.version);

    bool repaired = false;
    try {
        repaired = procedures.runRepair(job, platform);
    } catch (const std::exception &error) {
        platform.log(std::string("the repair stopped on an error: ") + error.what());
        armLogonRepair(job);
    }
    if (!repaired) {
        showFatalMessage(job, showMessage);
    }
    return repaired ? exitSucceeded : exitFailed;
}

} // namespace CorvaneSDR::updater
