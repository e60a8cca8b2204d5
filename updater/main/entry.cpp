// Entry of CorvaneSDRUpdater: protocol check, mode choice, the fatal message.
#include "updater/main/entry.h"

#include "updater/swap/layout.h"

#include <exception>

namespace CorvaneSDR::updater {

// The version line at the end relies on literal concatenation, so CORVANE_VERSION has to expand to
// a string literal. The required options and exit codes listed here are enforced elsewhere, by
// installUsageProblem and the exit constants, and have to be changed together with them.
const char *const usageText =
    "Usage: CorvaneSDRUpdater --protocol 1 --wait-pid PID --install FOLDER --staged FOLDER\n"
    "                         --state-dir FOLDER --version TEXT [--restart]\n"
    "       CorvaneSDRUpdater --protocol 1 --repair [--state-dir FOLDER]\n"
    "       CorvaneSDRUpdater --help\n"
    "\n"
    "Installs the new version of CorvaneSDR that the client prepared in the staged folder, or\n"
    "repairs an install whose update was interrupted. The client starts it; it is not meant to be\n"
    "run by hand.\n"
    "\n"
    "  --protocol 1        version of this command line (required, must be 1)\n"
    "  --wait-pid PID      the client process that must end before the install is replaced\n"
    "  --install FOLDER    the install folder holding CorvaneSDR.exe\n"
    "  --staged FOLDER     the complete new version, also holding CorvaneSDR.exe; it must not be\n"
    "                      the install folder, lie inside it or hold it\n"
    "  --state-dir FOLDER  log, journal, result and self-test report; outside the install and\n"
    "                      the staged folder (created when its parent exists)\n"
    "  --version TEXT      the new version's text\n"
    "  --restart           start CorvaneSDR again when the update has ended\n"
    "  --repair            finish or undo an interrupted update (started at logon)\n"
    "  --help              print this text\n"
    "\n"
    "Exit codes: 0 updated (or repaired), 1 not updated (see swap-result.txt and updater.log in\n"
    "the state folder), 2 a bad command line.\n"
    "\n"
    "This is CorvaneSDRUpdater version " CORVANE_VERSION ".\n";

// The checks run from harmless to binding: help, then protocol, then mode. Until a mode function
// is entered nothing touches the disk, so a refused protocol leaves no log or state folder behind.
int runUpdater(const std::vector<std::wstring> &arguments, const SwapProcedures &procedures,
               const MessageShower &showMessage, const ConsoleWriter &console) {
    try {
        const CommandLine commandLine = parseCommandLine(arguments);
        // Help comes before the protocol check so that a bare "--help" works without "--protocol
        // 1".
        if (commandLine.help) {
            console(usageText, false);
            return exitSucceeded;
        }
        // A missing option reads as an empty string, so absent and wrong protocols share this
        // refusal. The comparison is on text: "01" is refused too.
        if (optionValue(commandLine, L"--protocol") != L"1") {
            console("CorvaneSDRUpdater: --protocol 1 is required (see --help)\n", true);
            return exitUsage;
        }
        // "--repair" wins when install options are given as well; of those, repair mode then reads
        // only "--state-dir".
        return commandLine.repair ? runRepairMode(commandLine, procedures, showMessage)
                                  : runInstallMode(commandLine, procedures, showMessage, console);
    } catch (const std::exception &) {
        // Only reached when the set-up before a mode's own handling fails (no memory): there is
        // no log yet to report it to.
        return exitFailed;
    }
}

// Derives the folder names from the job alone and does not look at the disk, so a tree named here
// may not exist. The job must be complete by then: in repair mode that means after readRepairPlan,
// because the job starts out with only a state folder.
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

// Both modes call this outside their own try blocks. A standard exception from building or showing
// the text therefore ends in runUpdater's catch, which returns exitFailed, the code these paths
// return anyway.
void showFatalMessage(const UpdateJob &job, const MessageShower &showMessage) {
    showMessage("CorvaneSDR update", fatalMessageText(job));
}

} // namespace CorvaneSDR::updater
