// The radio header's code tables, shared by the hard-decision coder (header_fec.cpp) and the
// soft-decision decoder (header_soft.cpp): the code's sizes, the x^7 + x^4 + 1 scrambling sequence,
// the 24-column interleaver, the code bits of one encoder step and the Viterbi trace-back.
// Internal to the header coding; constant tables and pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/dstar/header.h"

constexpr size_t HEADER_FEC_DATA_BITS = DSTAR_HEADER_BYTES * 8;   // 328
constexpr size_t HEADER_FEC_STEPS = HEADER_FEC_DATA_BITS + 2;     // with the two tail bits
constexpr size_t HEADER_FEC_CODED_BITS = DSTAR_CODED_HEADER_BITS; // 660
constexpr size_t HEADER_FEC_COLUMNS = 24;
constexpr size_t HEADER_FEC_FULL_COLUMNS = HEADER_FEC_CODED_BITS % HEADER_FEC_COLUMNS; // 12 of 28
constexpr size_t HEADER_FEC_SHORT_ROWS = HEADER_FEC_CODED_BITS / HEADER_FEC_COLUMNS;   // 27
constexpr int HEADER_FEC_STATES = 4; // the encoder's two previous input bits, the older high

// The scrambling sequence of x^7 + x^4 + 1 from the all-ones register, 660 bits packed first bit
// into the lowest bit of byte 0 (it starts 0000111011110010).
inline constexpr uint8_t HEADER_FEC_SCRAMBLE[DSTAR_CODED_HEADER_BYTES] = {
    0x70, 0x4F, 0x93, 0x40, 0x64, 0x74, 0x6D, 0x30, 0x2B, 0xE7, 0x2D, 0x54, 0x5F, 0x8A,
    0x1D, 0x7F, 0xB8, 0xA7, 0x49, 0x20, 0x32, 0xBA, 0x36, 0x98, 0x95, 0xF3, 0x16, 0xAA,
    0x2F, 0xC5, 0x8E, 0x3F, 0xDC, 0xD3, 0x24, 0x10, 0x19, 0x5D, 0x1B, 0xCC, 0xCA, 0x79,
    0x0B, 0xD5, 0x97, 0x62, 0xC7, 0x1F, 0xEE, 0x69, 0x12, 0x88, 0x8C, 0xAE, 0x0D, 0x66,
    0xE5, 0xBC, 0x85, 0xEA, 0x4B, 0xB1, 0xE3, 0x0F, 0xF7, 0x34, 0x09, 0x44, 0x46, 0xD7,
    0x06, 0xB3, 0x72, 0xDE, 0x42, 0xF5, 0xA5, 0xD8, 0xF1, 0x87, 0x7B, 0x9A, 0x04};

struct HeaderFecInterleave {
    uint16_t source[HEADER_FEC_CODED_BITS]; // interleaved bit j is coded bit source[j]
};

// Column by column: column i holds coded bits i, i + 24, ... i + 624, and i + 648 for the first
// 12 columns.
constexpr HeaderFecInterleave headerFec_makeInterleave() {
    HeaderFecInterleave t{};
    size_t j = 0;
    for (size_t column = 0; column < HEADER_FEC_COLUMNS; ++column) {
        for (size_t row = 0; row < HEADER_FEC_SHORT_ROWS; ++row)
            t.source[j++] = static_cast<uint16_t>(column + HEADER_FEC_COLUMNS * row);
        if (column < HEADER_FEC_FULL_COLUMNS)
            t.source[j++] =
                static_cast<uint16_t>(column + HEADER_FEC_COLUMNS * HEADER_FEC_SHORT_ROWS);
    }
    return t;
}

inline constexpr HeaderFecInterleave HEADER_FEC_INTERLEAVE = headerFec_makeInterleave();

// Bit i of a packed bit string, first bit in the lowest bit of byte 0.
inline int headerFec_bitAt(const uint8_t *bytes, size_t i) {
    return (bytes[i >> 3] >> (i & 7)) & 1;
}

// The two coded bits for input u from state s (g0 = 111 in the high bit, g1 = 101 in the low);
// u takes s to ((s & 1) << 1) | u.
inline int headerFec_codedPair(int s, int u) {
    const int previous = s & 1;
    const int older = s >> 1;
    return ((u ^ previous ^ older) << 1) | (u ^ older);
}

// Follows the survivors back from state 0 (where the tail bits leave the encoder) and writes the
// 41 header bytes: the input bit of each step is the low bit of the state it led to.
inline void headerFec_traceBack(const uint8_t (*predecessor)[HEADER_FEC_STATES],
                                uint8_t *header41) {
    std::memset(header41, 0, DSTAR_HEADER_BYTES);
    int state = 0;
    for (size_t t = HEADER_FEC_STEPS; t-- > 0;) {
        if (t < HEADER_FEC_DATA_BITS && (state & 1))
            header41[t >> 3] = static_cast<uint8_t>(header41[t >> 3] | (1u << (t & 7)));
        state = predecessor[t][state];
    }
}
