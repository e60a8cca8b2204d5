// The fatal message on Windows: a modal message box without an owner window.
#include "updater/platform/fatal_message.h"

#include <windows.h>

#include "updater/platform/wide_text.h"

namespace CorvaneSDR::updater {

void showErrorMessage(const std::string &caption, const std::string &text) {
    MessageBoxW(nullptr, wideFromUtf8(text).c_str(), wideFromUtf8(caption).c_str(),
                MB_OK | MB_ICONERROR);
}

} // namespace CorvaneSDR::updater
