// D-STAR slow-data GPS text: lines of NMEA sentences and D-PRS reports, and their positions.
//
// NMEA: "$" + talker and sentence name + comma-separated fields + "*" + two hexadecimal digits,
// the exclusive-or of every character between "$" and "*". GGA, RMC and GLL carry the latitude
// as ddmm.mmmm with N or S and the longitude as dddmm.mmmm with E or W.
// D-PRS: "$$CRC" + four hexadecimal digits + "," + an APRS line "SOURCE>DEST,PATH:payload"; the
// digits are the header's CRC-16 over everything after that comma up to and including the
// carriage return that ends the line. A payload starting with "!" or "=" (or "/" or "@" and a
// seven-character time) holds the position as ddmm.mmN, a symbol table character, dddmm.mmE and
// a symbol; spaces in the minutes (reduced precision) count as 0.
#include <cmath>
#include <cstring>

#include "waveform/dstar/header.h"
#include "waveform/dstar/slow_data_gps.h"

namespace {

struct NmeaLayout {
    const char *name; // sentence name after the two talker characters
    uint8_t latitude; // field index of the latitude; the hemisphere and longitude follow
};

const NmeaLayout NMEA_LAYOUTS[] = {{"GGA", 2}, {"RMC", 3}, {"GLL", 1}};

constexpr int NOT_HEX = -1; // hexValue and hexNumber: a character that is not a hexadecimal digit

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return NOT_HEX;
}

// Hexadecimal number of `digits` characters, or NOT_HEX.
long hexNumber(const char *text, size_t digits) {
    long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = hexValue(text[i]);
        if (v == NOT_HEX)
            return NOT_HEX;
        value = value * 16 + v;
    }
    return value;
}

// "ddmm.mmmm" (degreeDigits 2) or "dddmm.mmmm" (3) with its hemisphere letter; spaces in the
// minutes count as 0 (reduced precision blanks minute digits, never degrees). False unless the
// degrees are digits and every other character is a digit, a space or the one decimal point
// after the minutes.
bool parseAngle(const char *text, size_t length, size_t degreeDigits, char hemisphere,
                char positive, char negative, double *out) {
    if (length < degreeDigits + 2 || (hemisphere != positive && hemisphere != negative))
        return false;
    double degrees = 0.0, minutes = 0.0, scale = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '.' && i == degreeDigits + 2 && scale == 0.0) {
            scale = 0.1;
            continue;
        }
        if ((c < '0' || c > '9') && (c != ' ' || i < degreeDigits))
            return false;
        const int digit = c == ' ' ? 0 : c - '0';
        if (i < degreeDigits)
            degrees = degrees * 10 + digit;
        else if (scale == 0.0)
            minutes = minutes * 10 + digit;
        else {
            minutes += digit * scale;
            scale /= 10;
        }
    }
    if (minutes >= 60.0)
        return false;
    const double value = degrees + minutes / 60.0;
    if (value > (degreeDigits == 2 ? 90.0 : 180.0))
        return false;
    *out = hemisphere == positive ? value : -value;
    return true;
}

void setPosition(DStarPosition *out, double latitude, double longitude) {
    out->valid = 1;
    out->latitude = latitude;
    out->longitude = longitude;
    dstar_maidenhead(latitude, longitude, out->locator);
}

// Field `index` of a comma-separated text (up to `end`): start and length; false past the last.
bool field(const char *text, size_t end, size_t index, const char **start, size_t *length) {
    size_t i = 0;
    for (size_t n = 0; n < index; ++n) {
        while (i < end && text[i] != ',')
            ++i;
        if (i == end)
            return false;
        ++i;
    }
    size_t j = i;
    while (j < end && text[j] != ',')
        ++j;
    *start = text + i;
    *length = j - i;
    return true;
}

bool parseNmea(const char *line, size_t length, DStarPosition *out) {
    out->source = DSTAR_POSITION_NMEA;
    const char *star = static_cast<const char *>(std::memchr(line, '*', length));
    if (!star) {
        out->checksum = DSTAR_CHECKSUM_MISSING;
        return true;
    }
    uint8_t sum = 0;
    for (const char *p = line + 1; p < star; ++p)
        sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(*p));
    const size_t starAt = static_cast<size_t>(star - line);
    const long stated = starAt + 3 <= length ? hexNumber(star + 1, 2) : NOT_HEX;
    if (stated != sum) {
        out->checksum = DSTAR_CHECKSUM_BAD;
        return true;
    }
    out->checksum = DSTAR_CHECKSUM_OK;
    const char *name = nullptr;
    size_t nameLength = 0;
    field(line + 1, starAt - 1, 0, &name, &nameLength);
    for (const NmeaLayout &layout : NMEA_LAYOUTS) {
        if (nameLength != 5 || std::memcmp(name + 2, layout.name, 3) != 0)
            continue;
        const char *f[4];
        size_t n[4];
        for (size_t k = 0; k < 4; ++k) {
            if (!field(line + 1, starAt - 1, layout.latitude + k, &f[k], &n[k]))
                return false;
        }
        double latitude = 0.0, longitude = 0.0;
        if (n[1] != 1 || n[3] != 1 || !parseAngle(f[0], n[0], 2, f[1][0], 'N', 'S', &latitude) ||
            !parseAngle(f[2], n[2], 3, f[3][0], 'E', 'W', &longitude))
            return false; // no fix yet, or not a position
        setPosition(out, latitude, longitude);
        return true;
    }
    return false;
}

constexpr size_t DPRS_PREFIX = 10; // "$$CRCxxxx,"

bool parseDprs(const char *line, size_t length, DStarPosition *out) {
    out->source = DSTAR_POSITION_DPRS;
    const long stated = length >= DPRS_PREFIX && line[9] == ',' ? hexNumber(line + 5, 4) : NOT_HEX;
    if (stated == NOT_HEX) {
        out->checksum = DSTAR_CHECKSUM_MISSING;
        return true;
    }
    char text[DSTAR_GPS_LINE_CHARS + 1];
    const size_t textLength = length - DPRS_PREFIX;
    std::memcpy(text, line + DPRS_PREFIX, textLength);
    text[textLength] = '\r';
    if (dstar_crc(reinterpret_cast<const uint8_t *>(text), textLength + 1) != stated) {
        out->checksum = DSTAR_CHECKSUM_BAD;
        return true;
    }
    out->checksum = DSTAR_CHECKSUM_OK;
    const char *colon = static_cast<const char *>(std::memchr(text, ':', textLength));
    if (!colon)
        return false;
    const char *p = colon + 1;
    size_t left = textLength - static_cast<size_t>(p - text);
    if (left > 0 && (*p == '/' || *p == '@')) {
        if (left < 8)
            return false;
        p += 8; // the type character and a seven-character time
        left -= 8;
    } else if (left > 0 && (*p == '!' || *p == '=')) {
        p += 1;
        left -= 1;
    } else {
        return false;
    }
    double latitude = 0.0, longitude = 0.0;
    if (left < 19 || !parseAngle(p, 7, 2, p[7], 'N', 'S', &latitude) ||
        !parseAngle(p + 9, 8, 3, p[17], 'E', 'W', &longitude))
        return false;
    setPosition(out, latitude, longitude);
    return true;
}

} // namespace

void dstar_maidenhead(double latitude, double longitude, char *out7) {
    if (!out7)
        return;
    double lon = std::fmin(std::fmax(longitude + 180.0, 0.0), 359.999999);
    double lat = std::fmin(std::fmax(latitude + 90.0, 0.0), 179.999999);
    out7[0] = static_cast<char>('A' + static_cast<int>(lon / 20.0));
    out7[1] = static_cast<char>('A' + static_cast<int>(lat / 10.0));
    lon = std::fmod(lon, 20.0);
    lat = std::fmod(lat, 10.0);
    out7[2] = static_cast<char>('0' + static_cast<int>(lon / 2.0));
    out7[3] = static_cast<char>('0' + static_cast<int>(lat));
    out7[4] = static_cast<char>('a' + static_cast<int>(std::fmod(lon, 2.0) * 12.0));
    out7[5] = static_cast<char>('a' + static_cast<int>(std::fmod(lat, 1.0) * 24.0));
    out7[6] = 0;
}

bool dstar_parsePositionLine(const char *line, size_t length, DStarPosition *out) {
    if (!line || !out || length == 0 || length > DSTAR_GPS_LINE_CHARS || line[0] != '$')
        return false;
    *out = DStarPosition{};
    std::memcpy(out->sentence, line, length);
    out->sentence[length] = 0;
    if (length >= 5 && std::memcmp(line, "$$CRC", 5) == 0)
        return parseDprs(line, length, out);
    return parseNmea(line, length, out);
}

void dstar_gpsDecoderReset(DStarGpsDecoder *decoder) {
    if (!decoder)
        return;
    decoder->length = 0;
    decoder->overflow = 0;
}

int dstar_gpsDecoderPush(DStarGpsDecoder *decoder, const uint8_t *block6, DStarPosition *out,
                         bool *complete) {
    if (!decoder || !block6 || !out || !complete)
        return DSTAR_ERR_ARGUMENT;
    *complete = false;
    const uint8_t count = block6[0] & 0x0F;
    if ((block6[0] & 0xF0) != DSTAR_SLOW_GPS_TYPE || count < 1 || count > 5)
        return DSTAR_ERR_CONTENT;
    for (uint8_t i = 1; i <= count; ++i) {
        const char c = static_cast<char>(block6[i]);
        if (c != '\r' && c != '\n') {
            if (decoder->length < DSTAR_GPS_LINE_CHARS)
                decoder->line[decoder->length++] = c;
            else
                decoder->overflow = 1;
            continue;
        }
        if (!*complete && !decoder->overflow && decoder->length > 0)
            *complete = dstar_parsePositionLine(decoder->line, decoder->length, out);
        dstar_gpsDecoderReset(decoder);
    }
    return DSTAR_OK;
}
