// Unsigned numbers in radio text: 0x hexadecimal, leading 0 octal, else decimal, whole word.
#include "waveform/common/number.h"

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseRadioUnsigned(const char *word, uint32_t *value) {
    if (!word || !value || !*word)
        return false;
    unsigned base = 10;
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (!*p)
            return false; // "0x" alone has no digits
    } else if (p[0] == '0') {
        base = 8; // "0" itself parses as octal zero
    }
    uint64_t v = 0;
    for (; *p; ++p) {
        int d = hexDigitValue(*p);
        if (d < 0 || d >= static_cast<int>(base))
            return false;
        v = v * base + static_cast<unsigned>(d);
        if (v > UINT32_MAX)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}
