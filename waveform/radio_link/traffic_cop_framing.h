// Line framing of the command connection: cuts the radio's byte stream into lines.
// Owns nothing global: one LineAccumulator per receive loop, used by that loop's thread only.
// Bytes come from a LineSource (the socket in the service, a script in tests), read in pieces of at
// most LINE_READ_SIZE bytes into a scratch buffer and appended only when they fit, so the
// accumulator is never written past its LINE_BUFFER_SIZE bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "waveform/common/result.h"

#define LINE_BUFFER_SIZE 8192
#define LINE_READ_SIZE 2048
#define LINE_MAX_LENGTH (LINE_BUFFER_SIZE - 1) // the longest line handed out

enum : long {
    LINE_READ_CLOSED = 0,  // orderly close
    LINE_READ_FAILED = -1, // the connection is unusable
    LINE_READ_RETRY = -2,  // interrupted or would block: read again
};

// Reads up to `capacity` bytes into buffer: the count, or one of LINE_READ_*.
typedef long (*LineReadFunction)(void *context, uint8_t *buffer, size_t capacity);

struct LineSource {
    LineReadFunction read;
    void *context;
    const std::atomic<int>
        *stop; // tested before every read; set means RESULT_TERMINATE (may be nullptr)
};

struct LineAccumulator {
    uint8_t *data;   // LINE_BUFFER_SIZE bytes (utils_alloc), nullptr when none
    size_t capacity; // LINE_BUFFER_SIZE, 0 when there is no buffer
    size_t length;   // unconsumed bytes at the start of data
};

// Allocates the buffer; false (capacity 0) when it cannot.
bool lineAccumulator_init(LineAccumulator *accumulator);
void lineAccumulator_free(LineAccumulator *accumulator);

// The next line: RESULT_OK with a NUL-terminated copy in *line (utils_alloc; the caller frees it),
// RESULT_TERMINATE (stop flag, or 0x03/0x04/0x1A at a line start), RESULT_CONNECTION_CLOSED (close,
// read failure, 8192 bytes without a line end, a read that does not fit; the last two print their
// red line), or RESULT_NO_MEMORY (the line could not be copied and is lost).
ServiceResult lineAccumulator_next(LineAccumulator *accumulator, const LineSource *source,
                                   char **line);

// The number of a numbered frame ("R<n>|..." and "C<n>|..." after their letter): decimal digits
// (at least one, no sign or blank, at most 32 bits) directly followed by "|". *rest points after
// the bar. false for anything else.
bool tc_parseFrameNumber(const char *text, uint32_t *number, const char **rest);
