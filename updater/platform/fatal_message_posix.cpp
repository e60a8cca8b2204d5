// The fatal message on POSIX: the caption and the text on standard error.
#include "updater/platform/fatal_message.h"

#include <cstdio>

namespace CorvaneSDR::updater {

void showErrorMessage(const std::string &caption, const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

} // namespace CorvaneSDR::updater
