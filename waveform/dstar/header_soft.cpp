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
#include "waveform/dstar/header_fec_tables.h"
#include "waveform/dstar/header_soft.h"

namespace {

constexpr float UNREACHED = -1e30f;

} // namespace

int dstar_decodeHeaderSoft(const float *soft660, uint8_t *out41) {
    if (!soft660 || !out41)
        return DSTAR_ERR_ARGUMENT;
    float coded[HEADER_FEC_CODED_BITS];
    for (size_t j = 0; j < HEADER_FEC_CODED_BITS; ++j)
        coded[HEADER_FEC_INTERLEAVE.source[j]] =
            headerFec_bitAt(HEADER_FEC_SCRAMBLE, j) ? -soft660[j] : soft660[j];

    uint8_t predecessor[HEADER_FEC_STEPS][HEADER_FEC_STATES] = {};
    float metric[HEADER_FEC_STATES] = {0.0f, UNREACHED, UNREACHED, UNREACHED};
    for (size_t t = 0; t < HEADER_FEC_STEPS; ++t) {
        const float a = coded[2 * t];     // generator 111
        const float b = coded[2 * t + 1]; // generator 101
        float next[HEADER_FEC_STATES] = {UNREACHED, UNREACHED, UNREACHED, UNREACHED};
        for (int s = 0; s < HEADER_FEC_STATES; ++s) {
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
    headerFec_traceBack(predecessor, out41);
    uint8_t data[DSTAR_HEADER_DATA_BYTES];
    return dstar_checkHeader(out41, data);
}
