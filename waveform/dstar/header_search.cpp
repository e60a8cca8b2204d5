// Soft header search: sync candidates by Hamming distance, soft decoding 660 bits later.
//
// The 31-bit pattern is the 16 bits 1, 0, 1, 0 ... of the bit sync followed by the header frame
// sync. A random bit stream comes within 3 bits of it at about 2.3e-6 of positions, so noise
// yields a few candidates per ten minutes, each passing the 16-bit CRC with a chance of 1 in
// 65536. The alternating preamble stays at least 6 bits away at every shift, so the candidates of
// a real transmission are the sync itself and the few positions around it. Candidates are kept
// in order of arrival; when all slots are taken a new one is dropped. A decoded header must also
// be plausible (reserved flags 0, callsign characters only): a garbage candidate whose CRC passes
// by chance is dropped like one whose CRC fails, and the later candidates still get their turn.
#include <cstring>

#include "waveform/dstar/header_search.h"
#include "waveform/dstar/header_soft.h"
#include "waveform/dstar/patterns.h"

namespace {

constexpr uint32_t RING_MASK = DSTAR_HEADER_SEARCH_RING - 1;
constexpr uint32_t SYNC_BITS = DSTAR_SYNC_WINDOW_BITS; // 31
constexpr uint32_t SYNC_MASK = (1u << SYNC_BITS) - 1;
constexpr uint32_t WRITTEN_WRAP = 0x80000000u;
static_assert(SYNC_BITS + DSTAR_CODED_HEADER_BITS <= DSTAR_HEADER_SEARCH_RING, "ring too small");

constexpr uint32_t syncWord() {
    uint32_t word = 0;
    for (uint32_t i = 0; i < DSTAR_BIT_SYNC_BITS; ++i)
        word = (word << 1) | ((i & 1) ? 0u : 1u);
    for (uint8_t bit : DSTAR_HEADER_FRAME_SYNC)
        word = (word << 1) | bit;
    return word;
}
constexpr uint32_t SYNC_WORD = syncWord();

// Bits set in v (the portable builds have no population-count instruction).
int popcount(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((v * 0x01010101u) >> 24);
}

bool decodeCandidate(const DStarHeaderSearch *s, uint8_t *out41) {
    float soft[DSTAR_CODED_HEADER_BITS];
    const uint32_t start = s->written - DSTAR_CODED_HEADER_BITS;
    for (uint32_t i = 0; i < DSTAR_CODED_HEADER_BITS; ++i)
        soft[i] = s->ring[(start + i) & RING_MASK];
    return dstar_decodeHeaderSoft(soft, out41) == DSTAR_OK && dstar_headerPlausible(out41);
}

} // namespace

void dstarHeaderSearch_reset(DStarHeaderSearch *search) {
    if (!search)
        return;
    search->written = 0;
    search->recent = 0;
    search->pending = 0;
}

bool dstarHeaderSearch_push(DStarHeaderSearch *search, float soft, uint8_t *out41) {
    if (!search || !out41)
        return false;
    DStarHeaderSearch *s = search;
    s->ring[s->written & RING_MASK] = soft;
    s->written++;
    s->recent = ((s->recent << 1) | (soft > 0.0f ? 1u : 0u)) & SYNC_MASK;
    if (s->pending) {
        // The oldest candidate completes first; candidates never share a bit count.
        if (s->due[0] == s->written) {
            const bool found = decodeCandidate(s, out41);
            s->pending--;
            std::memmove(s->due, s->due + 1, s->pending * sizeof s->due[0]);
            if (found) {
                dstarHeaderSearch_reset(s);
                return true;
            }
        }
    }
    if (s->written >= SYNC_BITS &&
        popcount(s->recent ^ SYNC_WORD) <= static_cast<int>(DSTAR_HEADER_SEARCH_MAX_ERRORS)) {
        if (s->pending < DSTAR_HEADER_SEARCH_CANDIDATES)
            s->due[s->pending++] = s->written + DSTAR_CODED_HEADER_BITS;
    }
    if (s->written >= WRITTEN_WRAP) {
        // Step back by whole rings: same ring slots, candidates keep their distance.
        s->written -= DSTAR_HEADER_SEARCH_RING * 1024;
        for (uint32_t i = 0; i < s->pending; ++i)
            s->due[i] -= DSTAR_HEADER_SEARCH_RING * 1024;
    }
    return false;
}
