// Line framing of the command connection: NUL, LF and CR end lines; control bytes at a line start.
//
// The accumulator holds the unconsumed bytes at the start of its buffer. Each call first tries to
// take a line from what is there (dropping line ends, telnet-style 0xFF three-byte sequences and
// acting on termination bytes at the line start), and only reads more when no complete line is
// present. A read lands in a scratch buffer and is appended only when it fits in the free space.
#include "waveform/radio_link/traffic_cop_framing.h"

#include <cstring>

#include "waveform/common/alloc.h"
#include "waveform/common/colors.h"
#include "waveform/common/log.h"

namespace {

bool isDelimiter(uint8_t byte) {
    return byte == 0 || byte == '\n' || byte == '\r';
}

// Tested only against the first byte of a line; the same values further in are ordinary line
// content.
bool isTermination(uint8_t byte) {
    return byte == 0x03 || byte == 0x04 || byte == 0x1A;
}

// Removes bytes from the front and keeps the rest at offset 0, where extract looks. memmove is
// needed because the ranges overlap, and count must not exceed length or the subtraction would
// wrap.
void drop(LineAccumulator *accumulator, size_t count) {
    memmove(accumulator->data, accumulator->data + count, accumulator->length - count);
    accumulator->length -= count;
}

enum Extract {
    EXTRACT_LINE,
    EXTRACT_NEED_MORE,
    EXTRACT_TERMINATE,
    EXTRACT_OVERSIZED,
    EXTRACT_NO_MEMORY
};

// Takes one line or says why it cannot. With "\r\nAB\r\n" held, two bytes are skipped, "AB" is
// copied and three bytes dropped; the last LF stays and is skipped by the next call. Empty lines
// are therefore never handed out.
Extract extract(LineAccumulator *accumulator, char **line) {
    // Repeats after each 0xFF sequence, since line ends, a termination byte or another sequence
    // may follow it.
    for (;;) {
        size_t skip = 0;
        while (skip < accumulator->length && isDelimiter(accumulator->data[skip]))
            skip++;
        drop(accumulator, skip);
        if (accumulator->length == 0)
            return EXTRACT_NEED_MORE;
        uint8_t first = accumulator->data[0];
        if (isTermination(first)) {
            // Only the termination byte is consumed; what follows it stays in the buffer.
            drop(accumulator, 1);
            return EXTRACT_TERMINATE;
        }
        if (first != 0xFF)
            break;
        // A sequence split between reads stays whole in the buffer until its third byte is there.
        if (accumulator->length < 3)
            return EXTRACT_NEED_MORE;
        drop(accumulator, 3);
    }
    size_t end = 0;
    while (end < accumulator->length && !isDelimiter(accumulator->data[end]))
        end++;
    // A full buffer without a line end can never complete, so it is an error rather than a request
    // for more. The longest line is 8191 bytes plus its end.
    if (end == accumulator->length)
        return accumulator->length == accumulator->capacity ? EXTRACT_OVERSIZED : EXTRACT_NEED_MORE;
    char *copy = static_cast<char *>(utils_alloc(end + 1));
    if (copy) {
        memcpy(copy, accumulator->data, end);
        copy[end] = '\0';
    }
    // The line is removed even when the copy failed, so the next call starts at the following line
    // instead of meeting the same one again.
    drop(accumulator, end + 1);
    if (!copy)
        return EXTRACT_NO_MEMORY;
    *line = copy;
    return EXTRACT_LINE;
}

bool stopRequested(const LineSource *source) {
    return source->stop && source->stop->load(std::memory_order_acquire) != 0;
}

} // namespace

// On failure the fields still form a valid empty state, which lineAccumulator_next answers with
// RESULT_CONNECTION_CLOSED.
bool lineAccumulator_init(LineAccumulator *accumulator) {
    accumulator->data = static_cast<uint8_t *>(utils_alloc(LINE_BUFFER_SIZE));
    accumulator->capacity = accumulator->data ? LINE_BUFFER_SIZE : 0;
    accumulator->length = 0;
    return accumulator->data != nullptr;
}

// Resetting the fields makes a second call harmless.
void lineAccumulator_free(LineAccumulator *accumulator) {
    if (accumulator->data)
        utils_free(accumulator->data);
    accumulator->data = nullptr;
    accumulator->capacity = 0;
    accumulator->length = 0;
}

ServiceResult lineAccumulator_next(LineAccumulator *accumulator, const LineSource *source,
                                   char **line) {
    *line = nullptr;
    if (!accumulator->data || accumulator->capacity == 0)
        return RESULT_CONNECTION_CLOSED;
    uint8_t scratch[LINE_READ_SIZE];
    for (;;) {
        // Tested before extracting too, so a set stop flag wins over complete lines still in the
        // buffer.
        if (stopRequested(source))
            return RESULT_TERMINATE;
        switch (extract(accumulator, line)) {
        case EXTRACT_LINE:
            return RESULT_OK;
        case EXTRACT_TERMINATE:
            return RESULT_TERMINATE;
        case EXTRACT_NO_MEMORY:
            return RESULT_NO_MEMORY;
        case EXTRACT_OVERSIZED:
            logPrintf(ANSI_RED "Traffic Cop: rejecting oversized or malformed API frame" ANSI_RESET
                               "\n");
            return RESULT_CONNECTION_CLOSED;
        case EXTRACT_NEED_MORE:
            break;
        }
        long received;
        do {
            // Tested again on each retry, so a source that keeps returning LINE_READ_RETRY cannot
            // hold the loop after a stop.
            if (stopRequested(source))
                return RESULT_TERMINATE;
            received = source->read(source->context, scratch, sizeof scratch);
        } while (received == LINE_READ_RETRY);
        // Negative results are excluded before the cast to size_t, and a count above the scratch
        // size is refused before memcpy relies on it.
        if (received <= 0 || static_cast<size_t>(received) > sizeof scratch)
            return RESULT_CONNECTION_CLOSED;
        size_t count = static_cast<size_t>(received);
        // Only an incomplete line or sequence is held here. With 7000 bytes held, 1192 are free
        // and a read of 1500 closes the connection, even if it contains a line end.
        if (count > accumulator->capacity - accumulator->length) {
            logPrintf(ANSI_RED "Traffic Cop: incoming API frame exceeds %u bytes" ANSI_RESET "\n",
                      static_cast<unsigned>(LINE_BUFFER_SIZE));
            return RESULT_CONNECTION_CLOSED;
        }
        memcpy(accumulator->data + accumulator->length, scratch, count);
        accumulator->length += count;
    }
}

bool tc_parseFrameNumber(const char *text, uint32_t *number, const char **rest) {
    if (!text || *text < '0' || *text > '9')
        return false;
    uint64_t value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10u + static_cast<unsigned>(*p - '0');
        // Checked after each digit, so value never exceeds 32 bits before the next multiplication
        // and the 64-bit product cannot overflow. "4294967295|" passes, "4294967296|" fails at its
        // last digit.
        if (value > UINT32_MAX)
            return false;
    }
    // The outputs are written only past this point. "17|0|ok" gives 17 and leaves rest at "0|ok".
    if (*p != '|')
        return false;
    *number = static_cast<uint32_t>(value);
    *rest = p + 1;
    return true;
}
