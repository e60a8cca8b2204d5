// Test helper: reads the port variables that with-emu exports.
#include "tests/support/emu_env.h"

#include <cstdlib>
#include <sstream>

namespace {

// Reads settings from the environment on each call, with nothing cached; an unset variable and an
// empty one both come back as an empty string.
std::string variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

std::string emuEnv_comPort() {
    return variable("CORVANE_TEST_COM");
}

std::string emuEnv_ptyPath() {
    return variable("CORVANE_TEST_PTY");
}

unsigned emuEnv_option(const char *option) {
    std::istringstream words(variable("CORVANE_TEST_EMU_OPTIONS"));
    std::string word;
    while (words >> word) {
        // The second read moves word on to the value, so "--baud 230400" gives 230400. An option
        // that ends the list has no value, the read fails and the result is 0.
        if (word == option && words >> word) {
            return static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 10));
        }
    }
    return 0;
}

unsigned emuEnv_baud() {
    return emuEnv_option("--baud");
}

std::string emuEnv_devicePath() {
#ifdef _WIN32
    return emuEnv_comPort();
#else
    return emuEnv_ptyPath();
#endif
}
