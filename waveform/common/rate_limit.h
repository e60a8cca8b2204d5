// Rate limits of repeated diagnostic lines, by count.
// Pure functions; any thread.
#pragma once

#include <cstdint>

// The first 5 occurrences and every 100th (count is 1 for the first occurrence).
bool rateLimit_every100(uint64_t count);
// The first 5 occurrences and every 50th (per-frame lines).
bool rateLimit_every50(uint64_t count);
// The first occurrence and every `every`-th (rejected datagrams: 1000, queue drops: 100).
bool rateLimit_firstAndEvery(uint64_t count, uint64_t every);
