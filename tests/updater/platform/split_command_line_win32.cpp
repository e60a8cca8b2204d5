// The system's command-line splitter, for round-trip tests.
#include "tests/updater/platform/split_command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace CorvaneSDR::updater::test {

// Splits a line with CommandLineToArgvW and copies the words into strings the caller owns; a
// failed split gives an empty vector.
std::vector<std::wstring> splitCommandLine(const std::wstring &line) {
    int count = 0;
    wchar_t **words = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> split;
    if (words != nullptr) {
        split.assign(words, words + count);
        // The pointers and their texts are one block, so a single call after the copy frees both.
        LocalFree(words);
    }
    return split;
}

} // namespace CorvaneSDR::updater::test
