// UTF-8 to UTF-16 for the Windows wide-character calls.
#include "updater/platform/wide_text.h"

#include <windows.h>

namespace CorvaneSDR::updater {

// Converts in two passes, first measuring the length in UTF-16 units and then filling a string of
// that size; a failed measurement gives an empty string.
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

} // namespace CorvaneSDR::updater
