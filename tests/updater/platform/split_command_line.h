// The system's command-line splitter, for round-trip tests (Windows only).
#pragma once

#include <string>
#include <vector>

namespace CorvaneSDR::updater::test {

// CommandLineToArgvW of `line`: every element, the program included.
std::vector<std::wstring> splitCommandLine(const std::wstring &line);

} // namespace CorvaneSDR::updater::test
