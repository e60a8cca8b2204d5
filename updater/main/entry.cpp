// Entry of CorvaneSDRUpdater: protocol check, mode choice, the fatal message.
#include "updater/main/entry.h"

#include "updater/swap/layout.h"

#include <exception>

namespace CorvaneSDR::updater {

int runUpdater(const std::vector<std::wstring> &arguments, const SwapProcedures &procedures,
               const MessageShower &showMessage) {
    try {
        const CommandLine commandLine = parseCommandLine(arguments);
        if (optionValue(commandLine, L"--protocol") != L"1") {
            return exitUsage;
        }
        return commandLine.repair ? runRepairMode(commandLine, procedures, showMessage)
                                  : runInstallMode(commandLine, procedures, showMessage);
    } catch (const std::exception &) {
        // Only reached when the set-up before a mode's own handling fails (no memory): there is
        // no log yet to report it to.
        return exitFailed;
    }
}

std::string fatalMessageText(const UpdateJob &job) {
    const SwapPaths paths = swapPathsFor(job.install, job.stateDir, job.version);
    return "CorvaneSDR could not finish updating and could not restore the previous version.\n\n"
           "Install folder: " +
           utf8Of(job.install) + "\nPrevious version: " + utf8Of(paths.previousTree) +
           "\nNew version: " + utf8Of(paths.newTree) +
           "\n\nRename the previous version's folder back to the install folder's name, or "
           "reinstall CorvaneSDR. Details: " +
           utf8Of(logPathFor(job.stateDir));
}

void showFatalMessage(const UpdateJob &job, const MessageShower &showMessage) {
    showMessage("CorvaneSDR update", fatalMessageText(job));
}

} // namespace CorvaneSDR::updater
