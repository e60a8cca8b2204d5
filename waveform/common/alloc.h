// Shared allocation helpers of the service: allocate and release under one process-wide lock.
// Any thread may call them. Memory from utils_alloc is zeroed and must be released by utils_free.
#pragma once

#include <cstddef>

// Creates the allocation lock. Called once at start-up; later calls do nothing (the helpers call it
// themselves when needed).
void utils_allocInit();

// Returns zeroed memory of `size` bytes (at least one byte for size 0), or nullptr when out of memory.
void *utils_alloc(size_t size);

// Releases memory from utils_alloc. A null pointer prints "Utils: attempt to free a NULL pointer"
// (error colour) and does nothing else.
void utils_free(void *pointer);

// Test hook: when `count` is nonzero, the count-th following utils_alloc call fails (returns nullptr)
// once. 0 disarms it.
void utils_failAllocationAfter(unsigned count);
