// Forward error correction of the radio header: rate-1/2 convolutional code (constraint length 3,
// generators 111 and 101) with two tail bits, a 24-column interleaver and the x^7 + x^4 + 1
// scrambler, and the hard-decision Viterbi decoder that undoes them.
//
// Viterbi: the encoder state is its two previous input bits (the older one in the high bit), so
// input u takes state s to ((s & 1) << 1) | u and the pair of coded bits depends only on s and u.
// Each of the 330 steps keeps, per state, the smallest Hamming distance of any path reaching it
// and the predecessor on that path (ties keep the first candidate found: lower predecessor, input
// 0 before 1). The two tail bits force the encoder back to state 0, so the trace-back starts
// there; the input bit of each step is the low bit of the state it led to.
#include <cstring>

#include "waveform/dstar/header.h"
#include "waveform/dstar/patterns.h"

namespace {

constexpr size_t DATA_BITS = DSTAR_HEADER_BYTES * 8;   // 328
constexpr size_t STEPS = DATA_BITS + 2;                // with the two tail bits, 330
constexpr size_t CODED_BITS = DSTAR_CODED_HEADER_BITS; // 660
constexpr size_t COLUMNS = 24;
constexpr size_t FULL_COLUMNS = CODED_BITS % COLUMNS; // 12 columns of 28 bits, 12 of 27
constexpr size_t SHORT_ROWS = CODED_BITS / COLUMNS;   // 27
constexpr int STATES = 4;

constexpr uint32_t METRIC_UNREACHED = 0x3FFFFFFF; // start metric of states other than 0
constexpr uint32_t METRIC_DEAD = 0x1FFFFFFF;      // states at or above this are not extended

// The scrambling sequence of x^7 + x^4 + 1 from the all-ones register, 660 bits packed first bit
// into the lowest bit of byte 0 (it starts 0000111011110010).
constexpr uint8_t HEADER_SCRAMBLE[DSTAR_CODED_HEADER_BYTES] = {
    0x70, 0x4F, 0x93, 0x40, 0x64, 0x74, 0x6D, 0x30, 0x2B, 0xE7, 0x2D, 0x54, 0x5F, 0x8A,
    0x1D, 0x7F, 0xB8, 0xA7, 0x49, 0x20, 0x32, 0xBA, 0x36, 0x98, 0x95, 0xF3, 0x16, 0xAA,
    0x2F, 0xC5, 0x8E, 0x3F, 0xDC, 0xD3, 0x24, 0x10, 0x19, 0x5D, 0x1B, 0xCC, 0xCA, 0x79,
    0x0B, 0xD5, 0x97, 0x62, 0xC7, 0x1F, 0xEE, 0x69, 0x12, 0x88, 0x8C, 0xAE, 0x0D, 0x66,
    0xE5, 0xBC, 0x85, 0xEA, 0x4B, 0xB1, 0xE3, 0x0F, 0xF7, 0x34, 0x09, 0x44, 0x46, 0xD7,
    0x06, 0xB3, 0x72, 0xDE, 0x42, 0xF5, 0xA5, 0xD8, 0xF1, 0x87, 0x7B, 0x9A, 0x04};

static_assert(sizeof DSTAR_HEADER_FRAME_SYNC == DSTAR_HEADER_SYNC_BITS, "header frame sync length");

struct Interleave {
    uint16_t source[CODED_BITS]; // interleaved bit j is coded bit source[j]
};

// Column by column: column i holds coded bits i, i + 24, ... i + 624, and i + 648 for the first
// 12 columns.
constexpr Interleave makeInterleave() {
    Interleave t{};
    size_t j = 0;
    for (size_t column = 0; column < COLUMNS; ++column) {
        for (size_t row = 0; row < SHORT_ROWS; ++row)
            t.source[j++] = static_cast<uint16_t>(column + COLUMNS * row);
        if (column < FULL_COLUMNS)
            t.source[j++] = static_cast<uint16_t>(column + COLUMNS * SHORT_ROWS);
    }
    return t;
}

constexpr Interleave INTERLEAVE = makeInterleave();

int bitAt(const uint8_t *bytes, size_t i) {
    return (bytes[i >> 3] >> (i & 7)) & 1;
}

// The two coded bits for input u from state s: g0 = 111, g1 = 101.
int codedPair(int s, int u) {
    const int previous = s & 1;
    const int older = s >> 1;
    return ((u ^ previous ^ older) << 1) | (u ^ older);
}

// Coded header bits (scrambled, interleaved) of a 41-byte header, one bit per byte.
void encodeBits(const uint8_t *header41, uint8_t *bits) {
    uint8_t coded[CODED_BITS];
    int state = 0;
    for (size_t i = 0; i < STEPS; ++i) {
        const int u = i < DATA_BITS ? bitAt(header41, i) : 0;
        const int pair = codedPair(state, u);
        coded[2 * i] = static_cast<uint8_t>(pair >> 1);
        coded[2 * i + 1] = static_cast<uint8_t>(pair & 1);
        state = ((state & 1) << 1) | u;
    }
    for (size_t j = 0; j < CODED_BITS; ++j)
        bits[j] = static_cast<uint8_t>(coded[INTERLEAVE.source[j]] ^ bitAt(HEADER_SCRAMBLE, j));
}

void viterbi(const uint8_t *coded, uint8_t *header41) {
    uint8_t predecessor[STEPS][STATES] = {};
    uint32_t metric[STATES] = {0, METRIC_UNREACHED, METRIC_UNREACHED, METRIC_UNREACHED};
    for (size_t t = 0; t < STEPS; ++t) {
        const int received = (coded[2 * t] << 1) | coded[2 * t + 1];
        uint32_t next[STATES] = {METRIC_UNREACHED, METRIC_UNREACHED, METRIC_UNREACHED,
                                 METRIC_UNREACHED};
        for (int s = 0; s < STATES; ++s) {
            if (metric[s] >= METRIC_DEAD)
                continue;
            for (int u = 0; u < 2; ++u) {
                const int diff = codedPair(s, u) ^ received;
                const uint32_t candidate =
                    metric[s] + static_cast<uint32_t>((diff >> 1) + (diff & 1));
                const int to = ((s & 1) << 1) | u;
                if (candidate < next[to]) {
                    next[to] = candidate;
                    predecessor[t][to] = static_cast<uint8_t>(s);
                }
            }
        }
        memcpy(metric, next, sizeof(metric));
    }
    memset(header41, 0, DSTAR_HEADER_BYTES);
    int state = 0;
    for (size_t t = STEPS; t-- > 0;) {
        if (t < DATA_BITS && (state & 1))
            header41[t >> 3] = static_cast<uint8_t>(header41[t >> 3] | (1u << (t & 7)));
        state = predecessor[t][state];
    }
}

} // namespace

int dstar_encodeHeader(const uint8_t *header41, uint8_t *out83) {
    if (!header41 || !out83)
        return DSTAR_ERR_ARGUMENT;
    uint8_t bits[CODED_BITS];
    encodeBits(header41, bits);
    memset(out83, 0, DSTAR_CODED_HEADER_BYTES);
    for (size_t j = 0; j < CODED_BITS; ++j)
        out83[j >> 3] = static_cast<uint8_t>(out83[j >> 3] | (bits[j] << (j & 7)));
    return DSTAR_OK;
}

int dstar_decodeHeader(const uint8_t *coded83, uint8_t *out41) {
    if (!coded83 || !out41)
        return DSTAR_ERR_ARGUMENT;
    uint8_t coded[CODED_BITS];
    for (size_t j = 0; j < CODED_BITS; ++j)
        coded[INTERLEAVE.source[j]] =
            static_cast<uint8_t>(bitAt(coded83, j) ^ bitAt(HEADER_SCRAMBLE, j));
    viterbi(coded, out41);
    uint8_t data[DSTAR_HEADER_DATA_BYTES];
    return dstar_checkHeader(out41, data);
}

int dstar_buildHeaderBits(const uint8_t *header41, uint64_t preambleBits, uint8_t *out,
                          size_t capacity, size_t *outLength) {
    if (!header41 || !out || !outLength)
        return DSTAR_ERR_ARGUMENT;
    *outLength = 0;
    if (preambleBits < DSTAR_MIN_PREAMBLE_BITS || (preambleBits & 1))
        return DSTAR_ERR_RANGE;
    if (capacity < DSTAR_HEADER_STREAM_BITS || capacity - DSTAR_HEADER_STREAM_BITS < preambleBits)
        return DSTAR_ERR_SPACE;
    const size_t preamble = static_cast<size_t>(preambleBits);
    for (size_t i = 0; i < preamble; ++i)
        out[i] = static_cast<uint8_t>((i & 1) ? 0 : 1);
    memcpy(out + preamble, DSTAR_HEADER_FRAME_SYNC, DSTAR_HEADER_SYNC_BITS);
    encodeBits(header41, out + preamble + DSTAR_HEADER_SYNC_BITS);
    *outLength = preamble + DSTAR_HEADER_STREAM_BITS;
    return DSTAR_OK;
}
