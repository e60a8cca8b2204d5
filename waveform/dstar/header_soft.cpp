// Soft-decision Viterbi decoder of the radio header.
//
// Descrambling flips the sign of a soft value where the scrambling bit is 1; deinterleaving puts
// each value back at its place in the code sequence (the inverse of the 24-column interleaver).
// The Viterbi search then keeps, per encoder state (its two previous input bits, the older in the
// high bit), the path with the largest correlation between the received values and the code bits
// of the path taken as +1 and -1, which is the most likely path for Gaussian noise. The two tail
// bits bring the encoder back to state 0, where the trace-back starts.
#include <cstring>

#include "waveform/dstar/header.h"
#include "waveform/dstar/header_soft.h"

namespace {

constexpr size_t DATA_BITS = DSTAR_HEADER_BYTES * 8; // 328
constexpr size_t STEPS = DATA_BITS + 2;              // with the two tail bits
constexpr size_t CODED_BITS = DSTAR_CODED_HEADER_BITS;
constexpr size_t COLUMNS = 24;
constexpr size_t FULL_COLUMNS = CODED_BITS % COLUMNS; // 12 columns of 28 bits, 12 of 27
constexpr size_t SHORT_ROWS = CODED_BITS / COLUMNS;   // 27
constexpr int STATES = 4;
constexpr float UNREACHED = -1e30f;

struct Tables {
    uint16_t source[CODED_BITS];  // received bit j is code bit source[j]
    uint8_t scramble[CODED_BITS]; // x^7 + x^4 + 1 from the all-ones register
};

constexpr Tables makeTables() {
    Tables t{};
    size_t j = 0;
    for (size_t column = 0; column < COLUMNS; ++column) {
        for (size_t row = 0; row < SHORT_ROWS; ++row)
            t.source[j++] = static_cast<uint16_t>(column + COLUMNS * row);
        if (column < FULL_COLUMNS)
            t.source[j++] = static_cast<uint16_t>(column + COLUMNS * SHORT_ROWS);
    }
    unsigned reg = 0x7F;
    for (size_t i = 0; i < CODED_BITS; ++i) {
        const unsigned s = ((reg >> 3) ^ (reg >> 6)) & 1;
        t.scramble[i] = static_cast<uint8_t>(s);
        reg = ((reg << 1) | s) & 0x7F;
    }
    return t;
}

constexpr Tables TABLES = makeTables();

} // namespace

int dstar_decodeHeaderSoft(const float *soft660, uint8_t *out41) {
    if (!soft660 || !out41)
        return DSTAR_ERR_ARGUMENT;
    float coded[CODED_BITS];
    for (size_t j = 0; j < CODED_BITS; ++j)
        coded[TABLES.source[j]] = TABLES.scramble[j] ? -soft660[j] : soft660[j];

    uint8_t predecessor[STEPS][STATES] = {};
    float metric[STATES] = {0.0f, UNREACHED, UNREACHED, UNREACHED};
    for (size_t t = 0; t < STEPS; ++t) {
        const float a = coded[2 * t];     // generator 111
        const float b = coded[2 * t + 1]; // generator 101
        float next[STATES] = {UNREACHED, UNREACHED, UNREACHED, UNREACHED};
        for (int s = 0; s < STATES; ++s) {
            const int previous = s & 1;
            const int older = s >> 1;
            for (int u = 0; u < 2; ++u) {
                const float ga = (u ^ previous ^ older) ? a : -a;
                const float gb = (u ^ older) ? b : -b;
                const float candidate = metric[s] + ga + gb;
                const int to = (previous << 1) | u;
                if (candidate > next[to]) {
                    next[to] = candidate;
                    predecessor[t][to] = static_cast<uint8_t>(s);
                }
            }
        }
        std::memcpy(metric, next, sizeof metric);
    }
    std::memset(out41, 0, DSTAR_HEADER_BYTES);
    int state = 0;
    for (size_t t = STEPS; t-- > 0;) {
        if (t < DATA_BITS && (state & 1))
            out41[t >> 3] = static_cast<uint8_t>(out41[t >> 3] | (1u << (t & 7)));
        state = predecessor[t][state];
    }
    uint8_t data[DSTAR_HEADER_DATA_BYTES];
    return dstar_checkHeader(out41, data);
}
