// Entry of CorvaneSDRUpdater: chooses the mode, owns the job, the log and the Platform for the
// run, catches what escapes the swap or the repair, shows the fatal message and returns the exit
// code. Single thread. The swap procedures and the message are parameters so that tests can
// replace them; nothing here throws.
#pragma once

#include "updater/core/outcome.h"
#include "updater/core/update_job.h"
#include "updater/main/options.h"
#include "updater/platform/console.h"
#include "updater/platform/platform.h"
#include "updater/swap/recovery.h"

#include <functional>
#include <string>
#include <vector>

namespace CorvaneSDR::updater {

inline constexpr int exitSucceeded = 0; // Updated; repair done, not needed or postponed
inline constexpr int exitFailed = 1;    // any other outcome; a failed repair
inline constexpr int exitUsage = 2;     // bad protocol, missing or bad option, unsafe version

// The procedures of the swap module that the entry calls.
struct SwapProcedures {
    std::function<Outcome(const UpdateJob &, Platform &)> runSwap;
    std::function<bool(const UpdateJob &, Platform &, RecoveryReport *report)> recoverFromJournal;
    std::function<bool(UpdateJob &)> readRepairPlan;
    std::function<bool(const UpdateJob &, Platform &)> runRepair;
};

// The swap module's own procedures.
SwapProcedures swapProcedures();

// Shows a modal error message (caption, text; UTF-8) and returns when it was closed.
using MessageShower = std::function<void(const std::string &caption, const std::string &text)>;

// Writes text for a user at a console (UTF-8; `error` for the refusal of a command line).
using ConsoleWriter = std::function<void(const std::string &text, bool error)>;

// What "--help" prints.
extern const char *const usageText;

// One run: the arguments without the program name; returns the exit code. "--help" writes the
// usage to the console and returns exitSucceeded; a refused command line writes one line saying
// why and returns exitUsage.
int runUpdater(const std::vector<std::wstring> &arguments, const SwapProcedures &procedures,
               const MessageShower &showMessage, const ConsoleWriter &console = writeConsole);

// Install mode; exitUsage (with the reason on the console) when a required option is missing, the
// process id is not a number or the version is unsafe. Makes the three folders absolute, creates
// the state folder when its parent exists and works from it, before anything else uses them.
int runInstallMode(const CommandLine &commandLine, const SwapProcedures &procedures,
                   const MessageShower &showMessage, const ConsoleWriter &console = writeConsole);

// Repair mode.
int runRepairMode(const CommandLine &commandLine, const SwapProcedures &procedures,
                  const MessageShower &showMessage);

// The text of the fatal message for a job (install folder, previous and new trees, log).
std::string fatalMessageText(const UpdateJob &job);

// Shows the fatal message for a job under the caption "CorvaneSDR update".
void showFatalMessage(const UpdateJob &job, const MessageShower &showMessage);

} // namespace CorvaneSDR::updater
