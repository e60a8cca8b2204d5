// Console text on POSIX: standard output or standard error.
#include "updater/platform/console.h"

#include <cstdio>

namespace CorvaneSDR::updater {

void writeConsole(const std::string &text, bool error) {
    std::FILE *stream = error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace CorvaneSDR::updater
