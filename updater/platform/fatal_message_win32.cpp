// The fatal message on Windows: a modal message box without an owner window.
#include "updater/platform/fatal_message.h"

#include <windows.h>

namespace CorvaneSDR::updater {

namespace {

std::wstring wideFromUtf8(const std::string &text) {
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    }
    return wide;
}

} // namespace

void showErrorMessage(const std::string &caption, const std::string &text) {
    MessageBoxW(nullptr, wideFromUtf8(text).c_str(), wideFromUtf8(caption).c_str(),
                MB_OK | MB_ICONERROR);
}

} // namespace CorvaneSDR::updater
