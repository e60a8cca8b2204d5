// Read-back of the XDG autostart entry for the tests.
#include "tests/updater/platform/test_support.h"

#include <cstdlib>
#include <sstream>

namespace CorvaneSDR::updater::test {

namespace {

// Redirects the autostart entry into the scratch folder and reads its command back; both functions
// build on this one path, so they agree. The redirection must come before anything is registered.
std::filesystem::path configHome() {
    return std::filesystem::path(CORVANE_TEST_TMPDIR) / "xdg";
}

} // namespace

void isolateRepairRegistration() {
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
}

std::optional<std::string> registeredRepairCommand() {
    const std::filesystem::path entry =
        configHome() / "autostart" / "CorvaneSDRUpdateRepair.desktop";
    if (!std::filesystem::exists(entry)) {
        return std::nullopt;
    }
    std::istringstream lines(readFile(entry));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0) {
            return line.substr(5);
        }
    }
    // An entry without an Exec line gives an empty string, not nothing.
    return std::string();
}

} // namespace CorvaneSDR::updater::test
