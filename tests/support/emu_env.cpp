// Test helper: reads the port variables that with-emu exports.
#include "tests/support/emu_env.h"

#include <cstdlib>

namespace {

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

std::string emuEnv_devicePath() {
#ifdef _WIN32
    return emuEnv_comPort();
#else
    return emuEnv_ptyPath();
#endif
}
