// Logon repair: reads the repair plan and finishes or undoes an interrupted swap at logon, staying
// armed while work remains. Updater's single thread; returns false only when the install could not
// be restored and the user must be told.
#pragma once

#include "updater/core/update_job.h"
#include "updater/platform/platform.h"

namespace CorvaneSDR::updater {

// Fills the job's install and version from stateDir / "repair-plan.txt"; false (job untouched)
// when the plan is missing or not valid.
bool readRepairPlan(UpdateJob &job);

// True when the run may end quietly (repaired, nothing to do, or postponed to the next logon).
bool runRepair(const UpdateJob &job, Platform &platform);

} // namespace CorvaneSDR::updater
