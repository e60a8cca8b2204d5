// Circular sample buffers: fixed-size rings of floats and of 16-bit samples.
//
// One slot always stays free so that start == end means empty; a write that would make end meet
// start advances start first-in-first-out, so the newest sample is always kept.
#include "waveform/vocoder/circular_buffer.h"

#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"

namespace {

// Clears the whole record before looking at storage, so a refused set-up leaves size 0 and start
// == end. ringWrite and ringCount test for size 0, and ringRead sees an empty ring, so none of
// them touches data or divides by zero.
template <typename Buffer, typename Sample>
bool ringInit(Buffer *buffer, Sample *storage, uint32_t size, const char *name) {
    if (buffer == nullptr) {
        return false;
    }
    std::memset(buffer, 0, sizeof(*buffer));
    // With one slot kept free, a size of 1 could hold nothing; size 2 holds one sample.
    if (storage == nullptr || size < 2) {
        return false;
    }
    buffer->size = size;
    buffer->data = storage;
    if (name != nullptr) {
        // Copies at most 3 characters; the NUL after them comes from the memset above.
        std::strncpy(buffer->name, name, CIRCULAR_NAME_SIZE - 1);
    }
    return true;
}

// Stores the sample; returns true when the oldest one had to go.
template <typename Buffer, typename Sample> bool ringWrite(Buffer *buffer, Sample value) {
    if (buffer->size == 0) {
        return false;
    }
    // The slot at end is the free one, so storing first destroys nothing. Example with size 4,
    // start 0, end 3: the sample goes to slot 3, end wraps to 0 and meets start, start moves to 1,
    // and the ring still holds 3 samples.
    buffer->data[buffer->end] = value;
    buffer->end = (buffer->end + 1) % buffer->size;
    if (buffer->end != buffer->start) {
        return false;
    }
    buffer->start = (buffer->start + 1) % buffer->size;
    return true;
}

// Sample appears only in the return type, so callers have to name both template arguments.
template <typename Buffer, typename Sample> Sample ringRead(Buffer *buffer) {
    if (buffer->start == buffer->end) {
        return Sample(0);
    }
    Sample value = buffer->data[buffer->start];
    buffer->start = (buffer->start + 1) % buffer->size;
    return value;
}

template <typename Buffer> uint32_t ringCount(const Buffer *buffer) {
    if (buffer->size == 0) {
        return 0;
    }
    // Adding size before subtracting keeps the unsigned result from wrapping below zero when end
    // is behind start: size 8, start 6, end 1 gives (1 + 8 - 6) % 8 = 3.
    return (buffer->end + buffer->size - buffer->start) % buffer->size;
}

} // namespace

bool circularFloat_init(CircularFloatBuffer *buffer, float *storage, uint32_t size,
                        const char *name) {
    return ringInit(buffer, storage, size, name);
}

void circularFloat_write(CircularFloatBuffer *buffer, float value) {
    // The indices printed are those after the drop, so End is one slot behind Start, modulo the
    // size.
    if (ringWrite(buffer, value)) {
        logPrintf(ANSI_RED "Overwrite! in Circular Float Buffer - Name %s\nSize %d Start %d End "
                           "%d\n " ANSI_RESET,
                  buffer->name, static_cast<int>(buffer->size), static_cast<int>(buffer->start),
                  static_cast<int>(buffer->end));
    }
}

float circularFloat_read(CircularFloatBuffer *buffer) {
    return ringRead<CircularFloatBuffer, float>(buffer);
}

uint32_t circularFloat_count(const CircularFloatBuffer *buffer) {
    return ringCount(buffer);
}

bool circularFloat_isEmpty(const CircularFloatBuffer *buffer) {
    return buffer->start == buffer->end;
}

// Keeps size, data and name, so the ring can be written again without another init.
void circularFloat_clear(CircularFloatBuffer *buffer) {
    buffer->start = buffer->end = 0;
}

bool circularShort_init(CircularShortBuffer *buffer, int16_t *storage, uint32_t size,
                        const char *name) {
    return ringInit(buffer, storage, size, name);
}

void circularShort_write(CircularShortBuffer *buffer, int16_t value) {
    if (ringWrite(buffer, value)) {
        logPrintf(ANSI_RED "Overwrite! in Circular Short Buffer - Name %s\n" ANSI_RESET,
                  buffer->name);
    }
}

int16_t circularShort_read(CircularShortBuffer *buffer) {
    return ringRead<CircularShortBuffer, int16_t>(buffer);
}

uint32_t circularShort_count(const CircularShortBuffer *buffer) {
    return ringCount(buffer);
}

bool circularShort_isEmpty(const CircularShortBuffer *buffer) {
    return buffer->start == buffer->end;
}

void circularShort_clear(CircularShortBuffer *buffer) {
    buffer->start = buffer->end = 0;
}
