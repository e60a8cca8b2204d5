// The updater's command line: flags first, then "--name value" pairs.
#include "updater/main/options.h"

namespace CorvaneSDR::updater {

// Words that are neither a flag nor the start of a pair are skipped without an error, and unknown
// option names are stored like known ones. A repeated option keeps its last value.
CommandLine parseCommandLine(const std::vector<std::wstring> &arguments) {
    CommandLine commandLine;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring &word = arguments[i];
        if (word == L"--restart") {
            commandLine.restart = true;
        } else if (word == L"--repair") {
            commandLine.repair = true;
        } else if (word == L"--help") {
            commandLine.help = true;
        } else if (i + 1 < arguments.size() && word.size() >= 2 && word.starts_with(L"--")) {
            // The next word is taken whatever it looks like: "--version --restart" stores
            // "--restart" as the version and leaves the flag unset.
            commandLine.options[word] = arguments[i + 1];
            ++i;
        }
    }
    return commandLine;
}

// An absent option and one given as empty look the same to callers.
std::wstring optionValue(const CommandLine &commandLine, const std::wstring &name) {
    const auto found = commandLine.options.find(name);
    return found == commandLine.options.end() ? std::wstring() : found->second;
}

} // namespace CorvaneSDR::updater
