// State files of the update installer: the byte-exact formats of the journal and result, the repair
// plan's reader, the stream writer, the trimmed reader and the write probe. Any thread; no state of
// its own; failures are reported by the return value (false, empty text), never by an exception.
#pragma once

#include <filesystem>
#include <string>

namespace CorvaneSDR::updater {

// The steps a journal line can name, in the order the swap writes them.
enum class JournalStep { Placing, Swap1, Swap2, SelfTest, Rollback };

// What recovery needs from a journal text.
struct JournalReading {
    bool newTreeMayBeInstalled =
        false;               // "swap-2", "selftest" or "rollback": the install may be new
    bool recognised = false; // starts with one of the five step words (else unreadable or torn)
    std::string identity;    // the text after the first " id=", empty without one
    std::string install;     // the install field, decoded (UTF-8); empty in older journals
};

// The repair plan: which install to repair and which version was being installed.
struct RepairPlan {
    std::filesystem::path install;
    std::string version;
};

// The version, plus " id=" and the identity when the identity is non-empty.
std::string stepTag(const std::string &version, const std::string &identity);

// The step tag with the install it belongs to: the version, " install=" and the normalised
// install folder (UTF-8, with '%', blanks and control bytes written as %XX so that the field holds
// no blank and never looks like " id="), then " id=" and the identity when it is non-empty. An
// older reader still finds the step by its prefix and the identity after the first " id=".
std::string journalTag(const std::string &version, const std::string &installFolder,
                       const std::string &identity);

// One journal line: the step word, one blank, the text (a version or a step tag). No line end.
std::string journalLine(JournalStep step, const std::string &text);

// Interprets a journal text as read by readTrimmedFile.
JournalReading readJournalText(const std::string &text);

// The result file's line: outcome name, one blank, version, line feed.
std::string resultLine(const std::string &outcomeName, const std::string &version);

// Parses a repair plan's bytes; false unless both lines are present and non-empty and the first
// is UTF-8.
bool parseRepairPlan(const std::string &bytes, RepairPlan &plan);

// Reads and parses the plan file; false when it is missing or not a valid plan.
bool readRepairPlanFile(const std::filesystem::path &planFile, RepairPlan &plan);

// Writes `text` to `path` + ".tmp", then renames it onto `path` (creating missing folders first).
bool writeResultFile(const std::filesystem::path &path, const std::string &text);

// The whole file with trailing line feeds, carriage returns and blanks removed; empty if
// unreadable.
std::string readTrimmedFile(const std::filesystem::path &path);

// True when a file can be created beside the normalised install folder (it is removed again).
bool writeProbe(const std::filesystem::path &installFolder);

} // namespace CorvaneSDR::updater
