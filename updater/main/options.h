// The updater's command line: the option map and the two flags. Pure functions; any thread; parsing
// cannot fail (unknown words are ignored, missing options read as empty).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace CorvaneSDR::updater {

struct CommandLine {
    std::map<std::wstring, std::wstring> options; // "--name" -> value; a later value replaces
    bool repair = false;                          // "--repair" was given
    bool restart = false;                         // "--restart" was given
    bool help = false;                            // "--help" was given
};

// Splits the arguments (program name excluded): "--restart", "--repair" and "--help" are flags; any
// other word of two or more characters starting with "--" takes the next argument verbatim as its
// value; everything else is ignored.
CommandLine parseCommandLine(const std::vector<std::wstring> &arguments);

// The option's value; empty when the option was not given.
std::wstring optionValue(const CommandLine &commandLine, const std::wstring &name);

} // namespace CorvaneSDR::updater
