// The swap module's procedures as the entry calls them.
#include "updater/main/entry.h"

#include "updater/swap/recovery.h"
#include "updater/swap/repair.h"
#include "updater/swap/swap.h"

namespace CorvaneSDR::updater {

SwapProcedures swapProcedures() {
    SwapProcedures procedures;
    procedures.runSwap = runSwap;
    // Adapts the optional report pointer to a call that needs an object. Callers may pass nullptr
    // when they do not want the report; it then goes into a local that is dropped on return.
    procedures.recoverFromJournal = [](const UpdateJob &job, Platform &platform,
                                       RecoveryReport *report) {
        RecoveryReport unused;
        return recoverFromJournal(job, platform, report ? *report : unused);
    };
    procedures.readRepairPlan = readRepairPlan;
    procedures.runRepair = runRepair;
    return procedures;
}

} // namespace CorvaneSDR::updater
