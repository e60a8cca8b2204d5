// How a crash child ended: the exit code the system reported, and the line the child wrote just
// before it ended. The line tells a child that reached its crash point but whose exit code was
// lost on the way (seen under Wine on a loaded machine) from one that ended at the wrong point,
// finished, or never started.
#pragma once

#include "tests/updater/swap/crash_harness.h"

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater::test {

struct ChildEnd {
    std::string startError; // why the child could not be started (after retries); "" when it ran
    int exitCode = -1;      // as the system reported it
    std::string report;     // the child's last line ("crashed at point 19"); "" when none
};

enum class ChildVerdict {
    CrashedThere,         // exit code kCrashExitCode and the report of the ordered point
    CrashedThereCodeLost, // the report of the ordered point, another exit code
    CrashedElsewhere,     // the report of another point
    Finished,             // the run passed all its points without crashing
    NoReport,             // started, but ended without a report (killed, died on its own)
    NotStarted,           // no child could be started
};

// Where a child of `order` writes its report: beside the scenario's folder, so the disk under it
// stays as the crash left it.
std::filesystem::path childEndReportPath(const CrashOrder &order);
// The child's side: the report line for a crash at `point`, and for a run that passed `points`
// points; written (and closed) before the process ends.
void writeChildEndReport(const std::filesystem::path &path, const std::string &line);
std::string crashReportLine(long point);
std::string finishedReportLine(long points);

// Pure: what the ending of a child ordered to crash at `point` means.
ChildVerdict judgeChildEnd(const ChildEnd &end, long point);
const char *childVerdictName(ChildVerdict verdict);
// One line for a failure message: the verdict with the exit code, the report and the start error.
std::string describeChildEnd(const ChildEnd &end, long point);

// Runs the order in a child (runCrashChild) with its report cleared first, and reads the report.
ChildEnd runCrashChildReported(const CrashOrder &order);

} // namespace CorvaneSDR::updater::test
