// Building the UpdateJob from the command line.
#include "updater/main/job_builder.h"

#include <cwctype>

namespace CorvaneSDR::updater {

namespace {

// The options an install cannot do without.
const wchar_t *const requiredInstallOptions[] = {
    L"--wait-pid", L"--install", L"--staged", L"--state-dir", L"--version",
};

// Casting each character is enough only because the option names in the table above are plain
// ASCII.
std::string narrowOption(const wchar_t *name) {
    std::string text;
    for (const wchar_t *c = name; *c; ++c) {
        text += char(*c);
    }
    return text;
}

} // namespace

// Reports only the first problem, in table order: with both "--wait-pid" and "--version" missing,
// the line names "--wait-pid". An empty value counts as missing, so the two checks after the loop
// always see some text.
std::string installUsageProblem(const CommandLine &commandLine) {
    for (const wchar_t *name : requiredInstallOptions) {
        if (optionValue(commandLine, name).empty()) {
            return "CorvaneSDRUpdater: " + narrowOption(name) + " is missing (see --help)";
        }
    }
    if (!isProcessIdText(optionValue(commandLine, L"--wait-pid"))) {
        return "CorvaneSDRUpdater: --wait-pid must be a decimal process id";
    }
    // The narrowed text is checked, not the wide one, because narrowing can create a forbidden
    // byte: U+012F is harmless as given but is cut to 0x2F, a slash.
    if (!isSafeVersion(narrowVersion(optionValue(commandLine, L"--version")))) {
        return "CorvaneSDRUpdater: --version must not hold path separators, \"..\", \":\" or "
               "control characters";
    }
    return {};
}

// Accepts " 42" but refuses "42 ", "-1" and "4x". Size is not checked here: "4294967296" passes,
// and parseProcessId caps it.
bool isProcessIdText(const std::wstring &text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) {
        ++i;
    }
    // Without this, empty or blank text would pass, as the digit loop would have nothing to
    // refuse.
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
    }
    return true;
}

// Validation comes first, so on false neither `job` nor `waitPid` has been changed.
bool installJobFrom(const CommandLine &commandLine, UpdateJob &job, std::uint32_t &waitPid) {
    if (!installUsageProblem(commandLine).empty()) {
        return false;
    }
    // Starting from a fresh job drops anything the caller had set and leaves the client name and
    // the time limits at their defaults.
    job = UpdateJob{};
    job.install = optionValue(commandLine, L"--install");
    job.staged = optionValue(commandLine, L"--staged");
    job.stateDir = optionValue(commandLine, L"--state-dir");
    job.version = narrowVersion(optionValue(commandLine, L"--version"));
    job.restart = commandLine.restart;
    waitPid = parseProcessId(optionValue(commandLine, L"--wait-pid"));
    return true;
}

// Install folder, staged folder and version stay empty here; runRepairMode hands the job to
// readRepairPlan before it uses the install folder.
UpdateJob repairJobFrom(const CommandLine &commandLine, const std::filesystem::path &ownFolder) {
    UpdateJob job;
    const std::wstring stateDir = optionValue(commandLine, L"--state-dir");
    job.stateDir = stateDir.empty() ? ownFolder : std::filesystem::path(stateDir);
    return job;
}

std::uint32_t parseProcessId(const std::wstring &text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + std::uint64_t(text[i] - L'0');
        // Testing after every digit keeps the 64-bit value from wrapping on long input: it is at
        // most 4294967295 before a step, so the next product always fits.
        if (value > 0xFFFFFFFFu) {
            return 0xFFFFFFFFu;
        }
    }
    return std::uint32_t(value);
}

std::string narrowVersion(const std::wstring &text) {
    std::string narrow;
    for (const wchar_t c : text) {
        const std::uint32_t code = std::uint32_t(c);
        if (code > 0xFFFF) {
            // A 32-bit wide character: cut its UTF-16 surrogate pair, as on Windows.
            const std::uint32_t offset = code - 0x10000;
            // Each half of the pair gives one byte: U+1F600 has offset 0xF600, halves 0xD83D and
            // 0xDE00, and so becomes 0x3D and 0x00. isSafeVersion then refuses the zero byte.
            narrow += char((0xD800 + (offset >> 10)) & 0xFF);
            narrow += char((0xDC00 + (offset & 0x3FF)) & 0xFF);
        } else {
            narrow += char(code & 0xFF);
        }
    }
    return narrow;
}

// An empty version passes; installUsageProblem has already turned it away as missing.
bool isSafeVersion(const std::string &version) {
    for (const char c : version) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters without this cast.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    // Single dots are fine, so "1.2.3" passes while "1..2" does not.
    return version.find("..") == std::string::npos;
}

} // namespace CorvaneSDR::updater
