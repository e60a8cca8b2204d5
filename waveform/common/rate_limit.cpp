// Rate limits of repeated diagnostic lines, by count.
#include "waveform/common/rate_limit.h"

bool rateLimit_every100(uint64_t count) { return count >= 1 && (count <= 5 || count % 100 == 0); }

bool rateLimit_every50(uint64_t count) { return count >= 1 && (count <= 5 || count % 50 == 0); }

bool rateLimit_firstAndEvery(uint64_t count, uint64_t every) {
    return count == 1 || (every != 0 && count % every == 0);
}
