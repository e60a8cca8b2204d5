// Arming of the logon repair: the plan file and the logon entry, in that order.
#include "updater/platform/repair_arming.h"

#include "updater/platform/files.h"
#include "updater/platform/processes.h"

#include <system_error>

namespace CorvaneSDR::updater {

// Arms a repair run in two steps, first the plan file and then the logon entry that will start it.
// Disarming undoes them in the opposite order. Both build the plan's path with the same helper, so
// disarming deletes the file that arming wrote.
std::filesystem::path repairPlanPath(const std::filesystem::path &stateDir) {
    return stateDir / "repair-plan.txt";
}

std::string repairPlanText(const std::filesystem::path &install, const std::string &version) {
    const std::u8string text = install.u8string();
    return std::string(text.begin(), text.end()) + "\n" + version + "\n";
}

std::vector<std::wstring> repairArguments(const std::filesystem::path &stateDir) {
    return {L"--protocol", L"1", L"--repair", L"--state-dir", stateDir.wstring()};
}

bool armLogonRepair(const UpdateJob &job) {
    const std::filesystem::path self = ownExecutablePath();
    if (self.empty()) {
        return false;
    }
    if (!writeFileDurably(repairPlanPath(job.stateDir), repairPlanText(job.install, job.version))) {
        return false;
    }
    const std::vector<std::wstring> arguments = repairArguments(job.stateDir);
    // A line of 259 characters passes and one of 260 is refused.
    if (buildCommandLine(self, arguments).size() >= repairCommandLineLimit) {
        return false;
    }
    return registerRepairCommand(self, arguments);
}

void disarmLogonRepair(const UpdateJob &job) {
    // The entry goes first, so a stop between the two steps leaves no logon start without its
    // plan.
    unregisterRepairCommand();
    std::error_code ignored;
    std::filesystem::remove(repairPlanPath(job.stateDir), ignored);
}

} // namespace CorvaneSDR::updater
