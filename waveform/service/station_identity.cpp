// Station identity check: the six identity variables against their rules, in a fixed order.
//
// Each rule is a row of one table: the variable, what stands in when it is unset, the character
// classes allowed, the length range and the message. The check walks the table in order and stops
// at the first failing row; RPT1 and RPT2 share one message, so either failing reports routing.
#include "waveform/service/station_identity.h"

#include <cstddef>
#include <string>

#include "waveform/platform/process.h"

namespace {

enum CharacterClass : unsigned {
    CHARS_ALNUM = 1u << 0,         // 'A'-'Z' and '0'-'9'
    CHARS_SPACE = 1u << 1,         // ' '
    CHARS_LEADING_SLASH = 1u << 2, // '/' as the first of at least two characters
    CHARS_PRINTABLE = 1u << 3,     // 0x20-0x7E except '|'
};

enum Require : unsigned {
    REQUIRE_NOTHING = 0,
    REQUIRE_LETTER = 1u << 0,
    REQUIRE_DIGIT = 1u << 1,
    REQUIRE_LETTER_OR_DIGIT = 1u << 2,
};

struct IdentityRule {
    const char *variable;
    const char *whenUnset; // nullptr: unset is checked as the empty text
    size_t minLength;
    size_t maxLength;
    unsigned chars;   // CharacterClass bits
    unsigned require; // Require bits
    const char *message;
};

// clang-format off
const IdentityRule RULES[] = {
    {"CORVANE_DSTAR_MYCALL",        nullptr,  3, 8,  CHARS_ALNUM,
     REQUIRE_LETTER | REQUIRE_DIGIT, "Invalid D-STAR MYCALL"},
    {"CORVANE_DSTAR_MYCALL_SUFFIX", nullptr,  0, 4,  CHARS_ALNUM,
     REQUIRE_NOTHING,                "Invalid D-STAR MYCALL suffix"},
    {"CORVANE_DSTAR_URCALL",        "CQCQCQ", 1, 8,  CHARS_ALNUM | CHARS_SPACE | CHARS_LEADING_SLASH,
     REQUIRE_LETTER_OR_DIGIT,        "Invalid D-STAR URCALL"},
    {"CORVANE_DSTAR_RPT1",          "DIRECT", 1, 8,  CHARS_ALNUM | CHARS_SPACE,
     REQUIRE_LETTER_OR_DIGIT,        "Invalid D-STAR repeater routing"},
    {"CORVANE_DSTAR_RPT2",          "DIRECT", 1, 8,  CHARS_ALNUM | CHARS_SPACE,
     REQUIRE_LETTER_OR_DIGIT,        "Invalid D-STAR repeater routing"},
    {"CORVANE_DSTAR_MESSAGE",       nullptr,  0, 20, CHARS_PRINTABLE,
     REQUIRE_NOTHING,                "Invalid D-STAR message"},
};
// clang-format on

bool isLetter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allowed(const IdentityRule &rule, const std::string &value, size_t index) {
    char c = value[index];
    if ((rule.chars & CHARS_ALNUM) && (isLetter(c) || isDigit(c)))
        return true;
    if ((rule.chars & CHARS_SPACE) && c == ' ')
        return true;
    if ((rule.chars & CHARS_LEADING_SLASH) && c == '/' && index == 0 && value.size() >= 2)
        return true;
    if ((rule.chars & CHARS_PRINTABLE) && c >= 0x20 && c <= 0x7E && c != '|')
        return true;
    return false;
}

bool satisfies(const IdentityRule &rule, const std::string &value) {
    if (value.size() < rule.minLength || value.size() > rule.maxLength)
        return false;
    bool letter = false;
    bool digit = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (!allowed(rule, value, i))
            return false;
        letter = letter || isLetter(value[i]);
        digit = digit || isDigit(value[i]);
    }
    if ((rule.require & REQUIRE_LETTER) && !letter)
        return false;
    if ((rule.require & REQUIRE_DIGIT) && !digit)
        return false;
    if ((rule.require & REQUIRE_LETTER_OR_DIGIT) && !letter && !digit)
        return false;
    return true;
}

} // namespace

const char *validateStationIdentity() {
    for (const IdentityRule &rule : RULES) {
        std::string value;
        // A variable set to the empty text is checked as empty; only an unset one takes the
        // default.
        if (!plat_envLookup(rule.variable, value) && rule.whenUnset)
            value = rule.whenUnset;
        if (!satisfies(rule, value))
            return rule.message;
    }
    return nullptr;
}
