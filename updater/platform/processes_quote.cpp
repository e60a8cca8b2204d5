// Command-line quoting: the exact inverse of the Windows command-line splitter.
//
// The splitter treats 2n backslashes before a double quote as n backslashes and a quote that opens
// or closes quoting, 2n+1 backslashes before a quote as n backslashes and a literal quote, and
// backslashes before anything else literally. So inside quotes a run of backslashes is doubled
// only where a quote follows it: an embedded quote or the closing quote.
#include "updater/platform/processes.h"

namespace CorvaneSDR::updater {

std::wstring quoteArgument(const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring buildCommandLine(const std::filesystem::path &program,
                              const std::vector<std::wstring> &arguments) {
    std::wstring line = quoteArgument(program.wstring());
    for (const std::wstring &argument : arguments) {
        line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

} // namespace CorvaneSDR::updater
