// Circular sample buffers: fixed-size rings of floats and of 16-bit samples between the engine's
// rate conversions. They never block and never allocate (the creator supplies the storage); a write
// into a full ring overwrites the oldest sample, keeps the newest and prints a message naming the
// ring. Each instance is used by one thread (the engine's scheduler). No failure results.
#pragma once

#include <cstdint>

#define CIRCULAR_NAME_SIZE 4 // up to 3 characters + NUL

struct CircularFloatBuffer {
    uint32_t size;                 // slots; holds at most size - 1 samples
    uint32_t start;                // read index (oldest sample)
    uint32_t end;                  // write index (next free slot)
    float *data;                   // size floats, owned by the creator
    char name[CIRCULAR_NAME_SIZE]; // e.g. "RX4"
};

struct CircularShortBuffer {
    uint32_t size;
    uint32_t start;
    uint32_t end;
    int16_t *data;
    char name[CIRCULAR_NAME_SIZE];
};

// Sets up an empty ring over `storage` (size slots, at least 2) with the name (truncated to 3
// characters). false, leaving the record empty and unusable, for no record, no storage or size < 2.
bool circularFloat_init(CircularFloatBuffer *buffer, float *storage, uint32_t size,
                        const char *name);
// Appends; when full, drops the oldest sample and prints (error colour)
// "Overwrite! in Circular Float Buffer - Name %s\nSize %d Start %d End %d\n ".
void circularFloat_write(CircularFloatBuffer *buffer, float value);
// Takes the oldest sample. An empty ring gives 0.0 and stays empty.
float circularFloat_read(CircularFloatBuffer *buffer);
uint32_t circularFloat_count(const CircularFloatBuffer *buffer);
bool circularFloat_isEmpty(const CircularFloatBuffer *buffer);
// Empties the ring (start = end = 0) without touching the data.
void circularFloat_clear(CircularFloatBuffer *buffer);

bool circularShort_init(CircularShortBuffer *buffer, int16_t *storage, uint32_t size,
                        const char *name);
// When full, prints (error colour) "Overwrite! in Circular Short Buffer - Name %s\n".
void circularShort_write(CircularShortBuffer *buffer, int16_t value);
// An empty ring gives 0 and stays empty.
int16_t circularShort_read(CircularShortBuffer *buffer);
uint32_t circularShort_count(const CircularShortBuffer *buffer);
bool circularShort_isEmpty(const CircularShortBuffer *buffer);
void circularShort_clear(CircularShortBuffer *buffer);
