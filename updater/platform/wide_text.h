// UTF-8 text to the UTF-16 text the Windows wide-character calls take. Windows only (the POSIX
// side needs no conversion); pure, any thread.
#pragma once

#include <string>

namespace CorvaneSDR::updater {

// The UTF-16 form of UTF-8 text; invalid sequences become U+FFFD; empty for empty text.
std::wstring wideFromUtf8(const std::string &text);

} // namespace CorvaneSDR::updater
