// How a crash child ended: its report line, and the verdict from exit code and report.
#include "tests/updater/swap/crash_child_end.h"

#include "tests/updater/swap/trees.h"

#include <cstdio>

namespace CorvaneSDR::updater::test {

namespace fs = std::filesystem;

// The suffix is joined to the root's last name, not added as a new path element: a root
// "t/child-end" gives "t/child-end-child-end.txt". The literal goes through fs::path so that both
// strings have the platform's native character type.
fs::path childEndReportPath(const CrashOrder &order) {
    return fs::path(order.root.native() + fs::path("-child-end.txt").native());
}

void writeChildEndReport(const fs::path &path, const std::string &line) {
    // A plain write and close: the process ends right after, and the parent reads the file.
    FILE *file = nullptr;
#ifdef _WIN32
    file = _wfopen(path.c_str(), L"wb");
#else
    file = fopen(path.c_str(), "wb");
#endif
    // A file that cannot be opened is passed over without a word, since the process is about to
    // end and has no other way to report.
    if (file) {
        fputs((line + "\n").c_str(), file);
        fclose(file);
    }
}

std::string crashReportLine(long point) {
    return "crashed at point " + std::to_string(point);
}

std::string finishedReportLine(long points) {
    return "finished after " + std::to_string(points) + " points";
}

ChildVerdict judgeChildEnd(const ChildEnd &end, long point) {
    // The start error comes before the report, because a line left by an earlier child says
    // nothing about one that never ran.
    if (!end.startError.empty())
        return ChildVerdict::NotStarted;
    // Only the first line counts. Without a line break, find gives npos and substr keeps the whole
    // text.
    const std::string report = end.report.substr(0, end.report.find('\n'));
    if (report == crashReportLine(point))
        return end.exitCode == kCrashExitCode ? ChildVerdict::CrashedThere
                                              : ChildVerdict::CrashedThereCodeLost;
    // The exact comparison above has already taken the ordered point, so the prefix alone means
    // another one: with 19 ordered, a line for point 190 ends here.
    if (report.rfind("crashed at point ", 0) == 0)
        return ChildVerdict::CrashedElsewhere;
    if (report.rfind("finished after ", 0) == 0)
        return ChildVerdict::Finished;
    return ChildVerdict::NoReport;
}

const char *childVerdictName(ChildVerdict verdict) {
    switch (verdict) {
    case ChildVerdict::CrashedThere:
        return "crashed at its point";
    case ChildVerdict::CrashedThereCodeLost:
        return "crashed at its point, exit code lost";
    case ChildVerdict::CrashedElsewhere:
        return "crashed at another point";
    case ChildVerdict::Finished:
        return "finished without crashing";
    case ChildVerdict::NoReport:
        return "ended without a report (killed, or died before any point)";
    case ChildVerdict::NotStarted:
        return "could not be started";
    }
    return "?";
}

std::string describeChildEnd(const ChildEnd &end, long point) {
    std::string text = std::string("child ordered to crash at point ") + std::to_string(point) +
                       ": " + childVerdictName(judgeChildEnd(end, point)) + "; exit code " +
                       std::to_string(end.exitCode) + ", report \"" +
                       end.report.substr(0, end.report.find('\n')) + "\"";
    if (!end.startError.empty())
        text += ", start: " + end.startError;
    return text;
}

ChildEnd runCrashChildReported(const CrashOrder &order) {
    const fs::path report = childEndReportPath(order);
    std::error_code ec;
    // Without this, a child killed before its first point would be judged by the line of an
    // earlier run with the same root.
    fs::remove(report, ec);
    ChildEnd end;
    end.exitCode = runCrashChild(order, &end.startError);
    end.report = readFile(report);
    return end;
}

} // namespace CorvaneSDR::updater::test
