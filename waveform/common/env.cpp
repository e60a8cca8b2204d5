// Environment readers: boolean by first character, clamped unsigned and float values.
#include "waveform/common/env.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "waveform/platform/process.h"

// Turns setting texts into typed values, falling back to the caller's default when a text is
// missing or malformed. The read functions fetch the variable and pass its text, or nullptr when
// the fetch fails, to the matching parse function, which holds all the rules. Numbers are clamped
// only after a successful parse, so a default is returned as given, even outside the range.
bool env_parseBool(const char *text, bool defaultValue) {
    if (!text || !*text)
        return defaultValue;
    switch (*text) {
    case '0':
    case 'f':
    case 'F':
    case 'n':
    case 'N':
    case 'o':
    case 'O':
        return false;
    case '1':
    case 't':
    case 'T':
    case 'y':
    case 'Y':
        return true;
    default:
        return defaultValue;
    }
}

uint32_t env_parseUnsigned(const char *text, uint32_t defaultValue, uint32_t minimum,
                           uint32_t maximum) {
    if (!text || !*text)
        return defaultValue;
    if (*text < '0' || *text > '9')
        return defaultValue;
    uint64_t value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return defaultValue;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after every digit, so value is at most UINT32_MAX before the next multiplication
        // and the 64-bit sum cannot wrap. With a maximum of 100, "4294967295" is clamped to 100,
        // but "4294967296" gives the default.
        if (value > UINT32_MAX)
            return defaultValue;
    }
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return static_cast<uint32_t>(value);
}

float env_parseFloat(const char *text, float defaultValue, float minimum, float maximum) {
    // strtof would skip leading blanks; the whole text has to be the number.
    if (!text || !*text || isspace(static_cast<unsigned char>(*text)))
        return defaultValue;
    char *end = nullptr;
    errno = 0;
    float value = strtof(text, &end);
    // Rejects text without a number, trailing characters as in "1.5x", and "inf", "nan" or values
    // too large for a float. NaN has to go here, because both range comparisons below would be
    // false for it.
    if (end == text || *end != '\0' || !std::isfinite(value))
        return defaultValue;
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

bool env_readBool(const char *name, bool defaultValue) {
    std::string value;
    // The text points into value, which therefore has to live until the parse is done.
    const char *text = plat_envGet(name, value) ? value.c_str() : nullptr;
    return env_parseBool(text, defaultValue);
}

uint32_t env_readUnsigned(const char *name, uint32_t defaultValue, uint32_t minimum,
                          uint32_t maximum) {
    std::string value;
    const char *text = plat_envGet(name, value) ? value.c_str() : nullptr;
    return env_parseUnsigned(text, defaultValue, minimum, maximum);
}

float env_readFloat(const char *name, float defaultValue, float minimum, float maximum) {
    std::string value;
    const char *text = plat_envGet(name, value) ? value.c_str() : nullptr;
    return env_parseFloat(text, defaultValue, minimum, maximum);
}
