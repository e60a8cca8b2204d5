// State files of the update installer: formats of the journal, result and plan, and their I/O.
#include "updater/swap/state_files.h"

#include "updater/platform/entries.h"
#include "updater/swap/folders.h"
#include "updater/swap/layout.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace CorvaneSDR::updater {

namespace {

// Formats the swap's progress as short texts and parses them back after a run that may have died
// midway. A journal text is built from the inside out: version, install field and identity form a
// tag, and journalLine puts the step word in front. Reading looks for the step word, then the
// identity, then the install field ahead of it. One step table serves both directions, so a word
// changed there changes what is written and what is recognised. Repair plans come in through the
// same whole-file reader as the trimmed texts.
struct JournalStepEntry {
    JournalStep step;
    // No word is the start of another, so at most one row matches a journal text; a new word must
    // keep that.
    const char *word;
    bool newTreeMayBeInstalled; // recovery may find the new tree in the install folder
};

// The journal's step words. Recovery recognises a step by its word as a prefix of the journal text;
// any text that starts with none of the late words counts as an early step.
constexpr JournalStepEntry kJournalSteps[] = {
    {JournalStep::Placing, "placing", false},  {JournalStep::Swap1, "swap-1", false},
    {JournalStep::Swap2, "swap-2", true},      {JournalStep::SelfTest, "selftest", true},
    {JournalStep::Rollback, "rollback", true},
};

// The leading blank belongs to each marker: an encoded install field holds no blank, so neither
// marker can turn up inside it.
constexpr const char *kIdentityMarker = " id=";
constexpr const char *kInstallMarker = " install=";

// Bytes that would end the install field or make it look like another field.
bool escapedInField(unsigned char byte) {
    return byte <= 0x20 || byte == '%' || byte == 0x7F;
}

// Writes an escaped byte as '%' and two hex digits, high half first: a blank (0x20) turns "/opt/my
// app" into "/opt/my%20app". Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8
// characters intact. '%' is escaped too, or a folder name that really contains "%20" would decode
// to a blank.
std::string encodeField(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (escapedInField(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A '%' without two hex digits behind it stays as plain text, so "50%" comes back as "50%" and
// decoding cannot fail.
std::string decodeField(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool readWholeFile(const std::filesystem::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

std::string stepTag(const std::string &version, const std::string &identity) {
    return identity.empty() ? version : version + kIdentityMarker + identity;
}

std::string journalTag(const std::string &version, const std::string &installFolder,
                       const std::string &identity) {
    return stepTag(version + kInstallMarker + encodeField(installFolder), identity);
}

std::string journalLine(JournalStep step, const std::string &text) {
    for (const auto &entry : kJournalSteps) {
        if (entry.step == step) {
            return std::string(entry.word) + " " + text;
        }
    }
    // Reached only for a step without a table row; the line then has no step word, and
    // readJournalText would not recognise it by one.
    return text;
}

// For "swap-2 2.1 install=/opt/a%20b id=77" this gives recognised and newTreeMayBeInstalled true,
// identity "77" and install "/opt/a b".
JournalReading readJournalText(const std::string &text) {
    JournalReading reading;
    for (const auto &entry : kJournalSteps) {
        if (text.starts_with(entry.word)) {
            reading.recognised = true;
            reading.newTreeMayBeInstalled =
                reading.newTreeMayBeInstalled || entry.newTreeMayBeInstalled;
        }
    }
    const std::size_t marker = text.find(kIdentityMarker);
    if (marker != std::string::npos) {
        reading.identity = text.substr(marker + std::char_traits<char>::length(kIdentityMarker));
    }
    // The install field lies before the identity and holds no blank.
    const std::string head = marker == std::string::npos ? text : text.substr(0, marker);
    const std::size_t install = head.find(kInstallMarker);
    if (install != std::string::npos) {
        const std::size_t start = install + std::char_traits<char>::length(kInstallMarker);
        const std::size_t end = head.find(' ', start);
        // Without a blank after the field, npos as the count takes the rest of the head.
        reading.install =
            decodeField(head.substr(start, end == std::string::npos ? end : end - start));
    }
    return reading;
}

std::string resultLine(const std::string &outcomeName, const std::string &version) {
    return outcomeName + " " + version + "\n";
}

bool parseRepairPlan(const std::string &bytes, RepairPlan &plan) {
    std::istringstream in(bytes);
    std::string installLine;
    std::string versionLine;
    if (!std::getline(in, installLine) || !std::getline(in, versionLine)) {
        return false;
    }
    if (installLine.empty() || versionLine.empty()) {
        return false;
    }
    std::filesystem::path install;
    if (!pathFromUtf8(installLine, install)) {
        return false;
    }
    // The plan is filled only after every check has passed, so a failed parse leaves the caller's
    // plan as it was.
    plan.install = install;
    plan.version = versionLine;
    return true;
}

bool readRepairPlanFile(const std::filesystem::path &planFile, RepairPlan &plan) {
    std::string bytes;
    return readWholeFile(planFile, bytes) && parseRepairPlan(bytes, plan);
}

bool writeResultFile(const std::filesystem::path &path, const std::string &text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // The error is not looked at here: if the folder is still missing, opening the temporary
        // fails and reports it.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // The temporary lies in the target's own folder, so a reader of the target sees the old text
    // or the new one, not a half-written file.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    observeStep("write temporary");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing before the check brings out errors that buffering would otherwise hide until
        // the stream closes. The block then closes the file before the rename, since Windows may
        // refuse to rename an open one.
        out.flush();
        if (!out) {
            return false;
        }
    }
    observeStep("replace with temporary");
    std::filesystem::rename(temporary, path, ec);
    observeStep("replaced with temporary");
    return !ec;
}

std::string readTrimmedFile(const std::filesystem::path &path) {
    std::string text;
    if (!readWholeFile(path, text)) {
        return {};
    }
    // Only the end is trimmed, so a step word stays at the start, where the prefix test needs it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The last pre-flight check in runSwap, because the swap itself has to create and rename entries
// beside the install.
bool writeProbe(const std::filesystem::path &installFolder) {
    const std::filesystem::path probe = siblingOf(installFolder, ".write-probe");
    observeStep("write probe");
    if (!createEmptyFile(probe)) {
        return false;
    }
    removeFile(probe);
    return true;
}

} // namespace CorvaneSDR::updater
