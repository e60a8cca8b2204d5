// Registration parsers: the response code of every registration command (pure hexadecimal) and
// the stream ids of the create response ("0x" hexadecimal or decimal; never octal).
#include <cstddef>
#include <cstring>

#include "waveform/common/number.h"
#include "waveform/radio_link/registration.h"

namespace {

// The length check accepts a message of exactly 1000 characters and refuses one of 1001, before
// any word of it is looked at.
#define STREAM_IDS_MAX_MESSAGE 1000

// A stream id value of `length` bytes: "0x"/"0X" and hex digits, or decimal digits; non-zero.
bool parseStreamId(const char *text, size_t length, uint32_t *value) {
    // Decimal is the default, so a leading zero does not change the base: "010" is 10, while
    // "0x10" is 16.
    unsigned base = 10;
    size_t i = 0;
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    // Catches both an empty value ("key=") and a bare "0x", where no digit is left to read.
    if (i == length)
        return false;
    uint64_t v = 0;
    for (; i < length; i++) {
        int d = base == 16 ? hexDigitValue(text[i])
                           : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0)
            return false;
        // v is at most UINT32_MAX before this step, so the product and the digit fit in 64 bits
        // and the range check below sees the true value.
        v = v * base + static_cast<unsigned>(d);
        if (v > UINT32_MAX)
            return false;
    }
    if (v == 0)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Ties a key to the place of its value in StreamIds, so one loop can fill the four fields. The
// field at offset must be a uint32_t, as the parser copies exactly that many bytes there.
struct StreamIdKey {
    const char *key;
    size_t offset; // of the field in StreamIds
};

const StreamIdKey kStreamIdKeys[] = {
    {"tx_stream_in_id", offsetof(StreamIds, txStreamIn)},
    {"rx_stream_in_id", offsetof(StreamIds, rxStreamIn)},
    {"tx_stream_out_id", offsetof(StreamIds, txStreamOut)},
    {"rx_stream_out_id", offsetof(StreamIds, rxStreamOut)},
};
const size_t kStreamIdKeyCount = sizeof kStreamIdKeys / sizeof kStreamIdKeys[0];

} // namespace

// Reads digits until the first non-digit, which must be the end or a bar: "1F|busy" gives code 31
// and message "busy", "1F" gives 31 and "", and "1F busy" is refused. The outputs are written only
// on success, and *message lives no longer than text.
bool registration_parseResponseCode(const char *text, uint32_t *code, const char **message) {
    if (!text || hexDigitValue(*text) < 0)
        return false;
    uint64_t value = 0;
    const char *p = text;
    for (; hexDigitValue(*p) >= 0; ++p) {
        // The range is tested after each digit, so a long run of digits stops before the 64-bit
        // value can wrap: "100000000" is refused at its ninth digit, while leading zeros do no
        // harm.
        value = value * 16u + static_cast<unsigned>(hexDigitValue(*p));
        if (value > UINT32_MAX)
            return false;
    }
    if (*p != '\0' && *p != '|')
        return false;
    *code = static_cast<uint32_t>(value);
    *message = *p == '|' ? p + 1 : p;
    return true;
}

// Collects the values in a local StreamIds and copies it out as the last step, which is what keeps
// *ids untouched on each failing path.
bool registration_parseStreamIds(const char *message, StreamIds *ids) {
    if (!message || strlen(message) > STREAM_IDS_MAX_MESSAGE)
        return false;
    StreamIds found = {};
    bool seen[kStreamIdKeyCount] = {};
    const char *p = message;
    while (*p) {
        while (*p == ' ')
            p++;
        const char *word = p;
        while (*p && *p != ' ')
            p++;
        // Trailing blanks produce an empty word here; it holds no equals sign, so it is skipped
        // and the outer loop ends.
        size_t length = static_cast<size_t>(p - word);
        const char *equals = static_cast<const char *>(memchr(word, '=', length));
        if (!equals)
            continue;
        // The first equals sign ends the key. Words without one, and words whose key is not in the
        // table, are passed over without failing the parse.
        size_t keyLength = static_cast<size_t>(equals - word);
        for (size_t k = 0; k < kStreamIdKeyCount; k++) {
            if (strlen(kStreamIdKeys[k].key) != keyLength ||
                memcmp(kStreamIdKeys[k].key, word, keyLength) != 0)
                continue;
            uint32_t value = 0;
            // A repeated key fails even when it repeats the same value. The value length leaves
            // out key and equals sign: "rx_stream_in_id=0x10" has 20 bytes and a 15-byte key, so 4
            // remain.
            if (seen[k] || !parseStreamId(equals + 1, length - keyLength - 1, &value))
                return false;
            seen[k] = true;
            memcpy(reinterpret_cast<char *>(&found) + kStreamIdKeys[k].offset, &value,
                   sizeof value);
        }
    }
    for (size_t k = 0; k < kStreamIdKeyCount; k++)
        if (!seen[k])
            return false;
    const uint32_t values[] = {found.txStreamIn, found.rxStreamIn, found.txStreamOut,
                               found.rxStreamOut};
    // Compares the six possible pairs; two equal ids would make it impossible to tell the streams
    // apart by id.
    for (size_t a = 0; a < 4; a++)
        for (size_t b = a + 1; b < 4; b++)
            if (values[a] == values[b])
                return false;
    found.valid = true;
    *ids = found;
    return true;
}
