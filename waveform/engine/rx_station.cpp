// Station lines: the header and message lines of a received over and the console's line at its
// end, built from the air's bytes without letting any control byte or escape through.
#include "waveform/engine/rx_station.h"

#include <cstdio>
#include <cstring>

#include "waveform/common/colors.h"

namespace {

// Header fields (the 39 header bytes): first byte and length.
struct Field {
    size_t offset;
    size_t length;
};
// The six fields lie back to back with no gaps: 3 flag bytes, then four 8-byte callsigns at 3, 11,
// 19 and 27, then the 4-byte suffix at 35, which ends at byte 39. Changing one length moves every
// offset after it.
constexpr Field FLAGS = {0, 3};
constexpr Field RPT2 = {3, 8};
constexpr Field RPT1 = {11, 8};
constexpr Field URCALL = {19, 8};
constexpr Field MYCALL = {27, 8};
constexpr Field SUFFIX = {35, 4};

// Longest quoted field: 20 characters of four bytes each, the quotes and the terminator.
constexpr size_t QUOTED_SIZE = 4 * DSTAR_MESSAGE_CHARS + 3;

// Counts back from the end, so blanks inside or in front of the text stay: "AB C" padded to 8
// bytes gives 4, and a field of blanks gives 0.
size_t trimmedLength(const uint8_t *bytes, size_t length) {
    while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == 0))
        --length;
    return length;
}

bool printable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// "\"text\"" with trailing blanks and NULs dropped, other than printable text as \xNN.
const char *quoted(const uint8_t *bytes, size_t length, char *out) {
    // Trimmed before escaping, otherwise NUL padding would come out as a run of \x00.
    length = trimmedLength(bytes, length);
    size_t n = 0;
    out[n++] = '"';
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        // The backslash is escaped too, so a \x in the output is always an escape and never text
        // that was received that way. At worst 20 characters take 80 bytes, which with two quotes
        // and the terminator just fills QUOTED_SIZE.
        if (!printable(c) || c == '"' || c == '\\')
            n += static_cast<size_t>(std::snprintf(out + n, QUOTED_SIZE - n, "\\x%02X", c));
        else
            out[n++] = static_cast<char>(c);
    }
    out[n++] = '"';
    out[n] = 0;
    return out;
}

// The text with trailing blanks and NULs dropped, other than printable text as '?'; `empty`
// when nothing is left.
const char *masked(const uint8_t *bytes, size_t length, char *out, const char *empty) {
    length = trimmedLength(bytes, length);
    for (size_t i = 0; i < length; ++i)
        out[i] = printable(bytes[i]) ? static_cast<char>(bytes[i]) : '?';
    // The terminator can land one past the field, so out needs length + 1 bytes.
    out[length] = 0;
    // With nothing left the result is `empty` and not out, so callers have to use the returned
    // pointer.
    return length ? out : empty;
}

const char *quotedField(const uint8_t *header39, Field f, char *out) {
    return quoted(header39 + f.offset, f.length, out);
}

// snprintf returns the length the whole text would need, without its terminator. With size 100, a
// length of 99 fits and is returned; 100 means the text was cut and gives 0, as does a negative
// error result.
size_t finish(int length, size_t size) {
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

} // namespace

void rxStation_reset(RxStationSeen *seen) {
    *seen = RxStationSeen{};
}

bool rxStation_newHeader(RxStationSeen *seen, const uint8_t *header39) {
    if (!seen || !header39)
        return false;
    // The whole header is compared, so two that differ in a single flag bit count as distinct.
    for (uint8_t i = 0; i < seen->headerCount; ++i)
        if (std::memcmp(seen->headers[i], header39, DSTAR_HEADER_DATA_BYTES) == 0)
            return false;
    // Nothing is evicted when the memory is full: the first headers stay known, and further
    // distinct ones are refused until the next reset.
    if (seen->headerCount >= RX_STATION_HEADERS_KEPT)
        return false;
    std::memcpy(seen->headers[seen->headerCount++], header39, DSTAR_HEADER_DATA_BYTES);
    return true;
}

bool rxStation_newMessage(RxStationSeen *seen, const char *text20) {
    if (!seen || !text20)
        return false;
    // Only the last message is kept, so A, B, A counts as new three times. messageSeen keeps the
    // first message from being compared with the cleared buffer.
    if (seen->messageSeen && std::memcmp(seen->message, text20, DSTAR_MESSAGE_CHARS) == 0)
        return false;
    std::memcpy(seen->message, text20, DSTAR_MESSAGE_CHARS);
    seen->messageSeen = true;
    return true;
}

size_t rxStation_headerLine(const uint8_t *header39, bool slowData, char *out, size_t size) {
    if (!header39 || !out || size == 0)
        return 0;
    // One buffer per field, because all five quoted texts must stay intact until the single
    // snprintf call has read them.
    char mycall[QUOTED_SIZE], suffix[QUOTED_SIZE], urcall[QUOTED_SIZE], rpt1[QUOTED_SIZE],
        rpt2[QUOTED_SIZE];
    const uint8_t *flags = header39 + FLAGS.offset;
    const int length = std::snprintf(
        out, size,
        "CORVANE_DSTAR_DIAG event=rx_header source=%s mycall=%s suffix=%s urcall=%s rpt1=%s "
        "rpt2=%s flags=0x%02X%02X%02X\n",
        slowData ? "slow_data" : "rf", quotedField(header39, MYCALL, mycall),
        quotedField(header39, SUFFIX, suffix), quotedField(header39, URCALL, urcall),
        quotedField(header39, RPT1, rpt1), quotedField(header39, RPT2, rpt2), flags[0], flags[1],
        flags[2]);
    return finish(length, size);
}

size_t rxStation_messageLine(const char *text20, const char *how, char *out, size_t size) {
    if (!text20 || !how || !out || size == 0)
        return 0;
    char text[QUOTED_SIZE];
    const int length =
        std::snprintf(out, size, "CORVANE_DSTAR_DIAG event=rx_message confirmed=%s text=%s\n", how,
                      quoted(reinterpret_cast<const uint8_t *>(text20), DSTAR_MESSAGE_CHARS, text));
    return finish(length, size);
}

size_t rxStation_consoleLine(const uint8_t *header39, const char *message20, uint64_t durationMs,
                             double ber, char *out, size_t size) {
    if (!header39 || !out || size == 0)
        return 0;
    char mycallText[9], suffixText[5], rpt1[9], message[DSTAR_MESSAGE_CHARS + 1];
    const char *mycall = masked(header39 + MYCALL.offset, MYCALL.length, mycallText, "-");
    const char *suffix = masked(header39 + SUFFIX.offset, SUFFIX.length, suffixText, "");
    const char *via = masked(header39 + RPT1.offset, RPT1.length, rpt1, "");
    // masked has already dropped the padding, so a field of "DIRECT" and two blanks matches here.
    const bool direct = !via[0] || std::strcmp(via, "DIRECT") == 0;
    char said[DSTAR_MESSAGE_CHARS + 4];
    // A message that is present but blank prints as empty quotes; only a null pointer gives "no
    // message".
    if (message20)
        std::snprintf(
            said, sizeof said, "\"%s\"",
            masked(reinterpret_cast<const uint8_t *>(message20), DSTAR_MESSAGE_CHARS, message, ""));
    else
        std::snprintf(said, sizeof said, "no message");
    // A blank suffix also drops the slash. 12340 ms prints as 12.3 s, and a ber of 0.013 as 1.3 %.
    const int length = std::snprintf(
        out, size, ANSI_MAGENTA "Heard %s%s%s %s%s, %s, %.1f s, BER about %.1f %%" ANSI_RESET "\n",
        mycall, suffix[0] ? "/" : "", suffix, direct ? "direct" : "via ", direct ? "" : via, said,
        static_cast<double>(durationMs) / 1000.0, ber * 100.0);
    return finish(length, size);
}
