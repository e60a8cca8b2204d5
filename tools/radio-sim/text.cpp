// Text helpers of radio-sim: decoding C escapes, encoding recorded fields, formatting.
#include "tools/radio-sim/text.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Returns -1 for anything but a hexadecimal digit, since 0 is a valid result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

struct SimpleEscape {
    char letter;
    char byte;
};

const SimpleEscape SIMPLE_ESCAPES[] = {
    {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'0', '\0'}, {'\\', '\\'},
};

} // namespace

// On failure *out keeps what was decoded before the bad escape, so use it only after true.
bool textEscape_decode(const std::string &text, std::string *out, std::string *error) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 >= text.size()) {
            *error = "a backslash ends the text";
            return false;
        }
        char letter = text[++i];
        bool simple = false;
        for (const SimpleEscape &escape : SIMPLE_ESCAPES) {
            if (escape.letter == letter) {
                out->push_back(escape.byte);
                simple = true;
            }
        }
        if (simple) {
            continue;
        }
        if (letter != 'x') {
            *error = std::string("unknown escape \\") + letter;
            return false;
        }
        // A digit missing at the end of the text counts as -1, so "\x4" at the end fails just like
        // "\xZZ" and nothing is read past the text.
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            *error = "\\x needs two hexadecimal digits";
            return false;
        }
        out->push_back(static_cast<char>(high << 4 | low));
        // Skips the two digits; the loop's own step then leaves the second. "\x414" gives the byte
        // 0x41 and then a plain 4.
        i += 2;
    }
    return true;
}

// Doubling the backslash keeps the result unambiguous: textEscape_decode turns it back into the
// same bytes.
std::string textEscape_field(const std::string &bytes) {
    std::string field;
    field.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, 0xE9 would be negative and print as FFFFFFE9, too long for hex;
        // unsigned it gives \xE9.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            field += "\\t";
        } else if (c == '\\') {
            field += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", byte);
            field += hex;
        } else {
            field.push_back(c);
        }
    }
    return field;
}

std::string textf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses up its argument list, so it runs on a copy and args stays fresh for
    // the real one. An empty result or a formatting error gives an empty string.
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) {
        // The extra byte is for the terminating zero, which lands on the string's own terminator;
        // without it the last character would be cut off.
        vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}
