// Install layout: the folders beside the install and the state files, derived from a job's paths.
#include "updater/swap/layout.h"

#include "updater/platform/long_paths.h"

namespace CorvaneSDR::updater {

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
    // they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    // Leads above 0xF4 would encode values beyond U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(lead);
        // The length test also keeps the loop below from reading past the end when the last
        // sequence is cut short.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // The shifted mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for
        // 4. For C3 A9 the lead gives 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
        unsigned long code = length == 1 ? lead : (lead & (0x7F >> length));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length. E0 80 80 decodes to 0, below the 0x800 that three bytes
        // need, and is refused as overlong.
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::filesystem::path installFolderOf(const std::filesystem::path &install) {
    return normalFolderOf(install);
}

std::filesystem::path siblingOf(const std::filesystem::path &install, const std::string &suffix) {
    const std::filesystem::path folder = installFolderOf(install);
    // The suffix is joined to the name as text, not as a path component: for the folder /opt/app,
    // ".new" gives /opt/app.new beside it.
    return folder.parent_path() / (folder.filename().native() + pathFromNarrow(suffix).native());
}

SwapPaths swapPathsFor(const std::filesystem::path &install, const std::filesystem::path &stateDir,
                       const std::string &version) {
    SwapPaths paths;
    paths.newTree = siblingOf(install, ".new");
    paths.previousTree = siblingOf(install, ".previous");
    paths.failedTree = siblingOf(install, ".failed");
    paths.journal = stateDir / "swap-journal.txt";
    paths.selfTestReport = stateDir / pathFromNarrow("selftest-" + version + ".txt");
    paths.result = stateDir / "swap-result.txt";
    return paths;
}

SwapPaths swapPathsFor(const UpdateJob &job) {
    return swapPathsFor(job.install, job.stateDir, job.version);
}

bool sameFolderText(const std::filesystem::path &a, const std::filesystem::path &b) {
    return comparableFolderOf(a).native() == comparableFolderOf(b).native();
}

std::filesystem::path logPathFor(const std::filesystem::path &stateDir) {
    return stateDir / "updater.log";
}

std::filesystem::path pathFromNarrow(const std::string &text) {
#ifdef _WIN32
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a direct cast would sign-extend: byte 0xE9 would become 0xFFE9
        // instead of 0x00E9.
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(text);
#endif
}

std::string utf8Of(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool pathFromUtf8(const std::string &text, std::filesystem::path &out) {
    // On refusal `out` keeps its earlier value.
    if (!isValidUtf8(text)) {
        return false;
    }
    // The char8_t string makes the path constructor read the bytes as UTF-8, not in the system's
    // narrow encoding.
    out = std::filesystem::path(std::u8string(text.begin(), text.end()));
    return true;
}

} // namespace CorvaneSDR::updater
