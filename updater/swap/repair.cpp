// Logon repair: finishes or undoes an interrupted swap from the repair plan and the journal.
#include "updater/swap/repair.h"

#include "updater/platform/repair_arming.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"
#include "updater/swap/recovery.h"
#include "updater/swap/run_wait.h"
#include "updater/swap/state_files.h"

namespace CorvaneSDR::updater {

bool readRepairPlan(UpdateJob &job) {
    RepairPlan plan;
    if (!readRepairPlanFile(repairPlanPath(job.stateDir), plan)) {
        return false;
    }
    job.install = plan.install;
    job.version = plan.version;
    return true;
}

bool runRepair(const UpdateJob &job, Platform &platform) {
    const SwapPaths paths = swapPathsFor(job);
    // An update (or another repair) that runs now owns the journal and the arming; the logon entry
    // that started this run is gone, so it is set again for the next logon (the plan is the same).
    const RunLock lock = waitForRunLock(job, platform);
    if (!lock.held) {
        armRepairIfSet(platform);
        platform.log("the repair waits for the next logon");
        return true;
    }
    if (!pathExists(paths.journal)) {
        disarmRepairIfSet(platform);
        return true;
    }
    armRepairIfSet(platform); // for the logon after this one; a failure changes nothing here
    if (!oldClientGone(platform, job.waitTimeout)) {
        platform.log("CorvaneSDR is running from the install; the repair waits for the next logon");
        return true;
    }
    RecoveryReport report;
    if (recoverFromJournal(job, platform, report)) {
        // Recovery has written the result that says what the install now holds.
        if (report.moved || report.resultWritten == Outcome::Untested) {
            const Outcome outcome = report.resultWritten.value_or(Outcome::SwapUndone);
            platform.log("outcome: " + std::string(outcomeName(outcome)) + " " + job.version +
                         " (repaired)");
        } else {
            platform.log("nothing needed moving; the install is as the swap left it");
        }
        disarmRepairIfSet(platform);
        return true;
    }
    if (report.foreignJournal) {
        // Another install's swap left it: that install's next run settles it. The arming stays,
        // since that swap may be the one the logon entry is for.
        platform.log("the repair leaves the other install's journal for that install");
        return true;
    }
    if (oldClientGone(platform, 0)) {
        platform.log("the repair could not restore the install; it runs again at the next logon");
        return false;
    }
    platform.log("CorvaneSDR started during the repair; it waits for the next logon");
    return true;
}

} // namespace CorvaneSDR::updater
