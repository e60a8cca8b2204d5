// Soft header search: finds the radio header in a stream of soft bits. Every position where the
// last 31 decided bits are close to the bit sync and header frame sync (at most
// DSTAR_HEADER_SEARCH_MAX_ERRORS wrong) becomes a candidate, and 660 bits later its coded header
// is decoded with soft decisions; the first candidate whose CRC matches and whose bytes are
// plausible (dstar_headerPlausible) is the header. Unlike the exact-match search, a sync with a
// few wrong bits, or a near miss just before the real sync, does not lose the header.
// The record is the whole state (no allocation at all); one thread at a time.
#pragma once

#include <cstdint>

#include "waveform/dstar/header.h"

constexpr uint32_t DSTAR_HEADER_SEARCH_RING = 1024; // >= 31 + 660, power of two
constexpr uint32_t DSTAR_HEADER_SEARCH_CANDIDATES = 8;
constexpr uint32_t DSTAR_HEADER_SEARCH_MAX_ERRORS = 3; // of the 31 sync bits

struct DStarHeaderSearch {
    float ring[DSTAR_HEADER_SEARCH_RING];         // recent soft bits; index = bit count mod size
    uint32_t written;                             // bits since the last reset (kept below 2^31)
    uint32_t recent;                              // the last 31 decided bits, newest in bit 0
    uint32_t due[DSTAR_HEADER_SEARCH_CANDIDATES]; // bit count at which a candidate is complete
    uint8_t pending;                              // candidates waiting (slots 0 ... pending-1)
};

// Forgets all bits and candidates.
void dstarHeaderSearch_reset(DStarHeaderSearch *search);

// Takes one soft bit (positive for 1, negative for 0). Returns true when this bit completed a
// candidate whose soft-decoded header has a valid CRC and is plausible; the 41 bytes are then in
// out41 and the search starts afresh. The caller still has to confirm it by what follows (the
// codec waits for the first superframe sync).
bool dstarHeaderSearch_push(DStarHeaderSearch *search, float soft, uint8_t *out41);
