// Station fields of the radio header: cleaning raw settings, validating and normalising them,
// laying them out as header bytes, and judging whether received bytes could be a station's.
#include <cstddef>
#include <cstring>

#include "waveform/dstar/header.h"

namespace {

constexpr size_t MAX_FIELD_CAPACITY = 21; // the message: 20 characters and the terminator

constexpr char DEFAULT_URCALL[] = "CQCQCQ";
constexpr char DEFAULT_REPEATER[] = "DIRECT";
constexpr char DIRECT_PADDED[] = "DIRECT  ";

// Characters no setting may contain: controls, the '|' that separates status fields, non-ASCII.
bool refusedCharacter(unsigned char c) {
    return c < 0x20 || c == 0x7C || c >= 0x80;
}

bool isLetter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

size_t trimmedLength(const char *text) {
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return n;
}

// How a callsign-type field is checked.
struct CallRule {
    size_t minLength;
    size_t maxLength;
    bool allowSpace;      // inner spaces (repeater callsigns with a module letter)
    bool allowLeadSlash;  // "/" as the first character
    bool needLetterDigit; // at least one letter and one digit
    bool needAny;         // at least one letter or digit
};

constexpr CallRule MYCALL_RULE = {3, 8, false, false, true, true};
constexpr CallRule SUFFIX_RULE = {0, 4, false, false, false, false};
constexpr CallRule URCALL_RULE = {1, 8, true, true, false, true};
constexpr CallRule REPEATER_RULE = {1, 8, true, false, false, true};

// Upper-cases and checks text against rule, writing it space-padded to `width` characters plus a
// terminator into out. Returns DSTAR_OK, DSTAR_ERR_RANGE or DSTAR_ERR_CONTENT.
int normalizeCall(const char *text, const CallRule &rule, char *out, size_t width) {
    const size_t length = trimmedLength(text);
    if (length < rule.minLength || length > rule.maxLength)
        return DSTAR_ERR_RANGE;
    bool letter = false;
    bool digit = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = upper(text[i]);
        const bool ok = isLetter(c) || isDigit(c) || (rule.allowSpace && c == ' ') ||
                        (rule.allowLeadSlash && c == '/' && i == 0);
        if (!ok)
            return DSTAR_ERR_CONTENT;
        letter = letter || isLetter(c);
        digit = digit || isDigit(c);
        out[i] = c;
    }
    if (rule.needLetterDigit && !(letter && digit))
        return DSTAR_ERR_CONTENT;
    if (rule.needAny && !(letter || digit))
        return DSTAR_ERR_CONTENT;
    memset(out + length, ' ', width - length);
    out[width] = '\0';
    return DSTAR_OK;
}

int normalizeMessage(const char *text, char *out, size_t width) {
    const size_t length = trimmedLength(text);
    if (length > width)
        return DSTAR_ERR_RANGE;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E || c == 0x7C)
            return DSTAR_ERR_CONTENT;
        out[i] = text[i];
    }
    memset(out + length, ' ', width - length);
    out[width] = '\0';
    return DSTAR_OK;
}

// Copies a NUL-terminated field of at most `width` characters, space-padded to width.
void putField(uint8_t *out, const char *field, size_t width) {
    size_t i = 0;
    for (; i < width && field[i] != '\0'; ++i)
        out[i] = static_cast<uint8_t>(field[i]);
    memset(out + i, ' ', width - i);
}

} // namespace

bool dstar_copyField(char *destination, size_t capacity, const char *text) {
    if (!destination || capacity < 1 || capacity > MAX_FIELD_CAPACITY)
        return false;
    destination[0] = '\0';
    if (!text)
        return true;
    // First pass: refuse bad characters and find the length without trailing spaces (0x7F
    // counts as a space), so only what is stored has to fit.
    size_t kept = 0;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (refusedCharacter(c))
            return false;
        if (c != ' ' && c != 0x7F)
            kept = i + 1;
    }
    if (kept > capacity - 1)
        return false;
    for (i = 0; i < kept; ++i)
        destination[i] = text[i] == 0x7F ? ' ' : text[i];
    destination[kept] = '\0';
    return true;
}

int dstar_normalizeStation(const char *mycall, const char *suffix, const char *urcall,
                           const char *rpt1, const char *rpt2, const char *message,
                           DStarStationFields *out) {
    if (!mycall || !out)
        return DSTAR_ERR_ARGUMENT;
    DStarStationFields f;
    int result = normalizeCall(mycall, MYCALL_RULE, f.mycall, 8);
    if (result == DSTAR_OK)
        result = normalizeCall(suffix ? suffix : "", SUFFIX_RULE, f.suffix, 4);
    if (result == DSTAR_OK)
        result = normalizeCall(urcall ? urcall : DEFAULT_URCALL, URCALL_RULE, f.urcall, 8);
    if (result == DSTAR_OK)
        result = normalizeCall(rpt1 ? rpt1 : DEFAULT_REPEATER, REPEATER_RULE, f.rpt1, 8);
    if (result == DSTAR_OK)
        result = normalizeCall(rpt2 ? rpt2 : DEFAULT_REPEATER, REPEATER_RULE, f.rpt2, 8);
    if (result == DSTAR_OK)
        result = normalizeMessage(message ? message : "", f.message, 20);
    if (result != DSTAR_OK)
        return result;
    *out = f;
    return DSTAR_OK;
}

int dstar_layoutHeader(const DStarStationFields *station, uint8_t *header39) {
    if (!station || !header39)
        return DSTAR_ERR_ARGUMENT;
    DStarHeader h;
    putField(reinterpret_cast<uint8_t *>(h.rpt2), station->rpt2, 8);
    putField(reinterpret_cast<uint8_t *>(h.rpt1), station->rpt1, 8);
    putField(reinterpret_cast<uint8_t *>(h.urcall), station->urcall, 8);
    putField(reinterpret_cast<uint8_t *>(h.mycall), station->mycall, 8);
    putField(reinterpret_cast<uint8_t *>(h.suffix), station->suffix, 4);
    h.flag1 = memcmp(h.rpt2, DIRECT_PADDED, 8) == 0 ? 0x00 : DSTAR_FLAG1_REPEATER;
    h.flag2 = 0x00;
    h.flag3 = 0x00;
    memcpy(header39, &h, DSTAR_HEADER_DATA_BYTES);
    return DSTAR_OK;
}

bool dstar_headerPlausible(const uint8_t *header) {
    if (!header)
        return false;
    if (header[offsetof(DStarHeader, flag2)] != 0 || header[offsetof(DStarHeader, flag3)] != 0)
        return false;
    // RPT2, RPT1, URCALL, MYCALL and the suffix lie back to back behind the flags.
    constexpr size_t FIRST = offsetof(DStarHeader, rpt2);
    constexpr size_t END = offsetof(DStarHeader, crc);
    for (size_t i = FIRST; i < END; ++i) {
        const char c = static_cast<char>(header[i]);
        if (!isLetter(c) && !isDigit(c) && c != ' ' && c != '/')
            return false;
    }
    return true;
}
