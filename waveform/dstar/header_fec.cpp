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
#include "waveform/dstar/header_fec_tables.h"
#include "waveform/dstar/patterns.h"

namespace {

constexpr uint32_t METRIC_UNREACHED = 0x3FFFFFFF; // start metric of states other than 0
constexpr uint32_t METRIC_DEAD = 0x1FFFFFFF;      // states at or above this are not extended

static_assert(sizeof DSTAR_HEADER_FRAME_SYNC == DSTAR_HEADER_SYNC_BITS, "header frame sync length");

// Coded header bits (scrambled, interleaved) of a 41-byte header, one bit per byte.
void encodeBits(const uint8_t *header41, uint8_t *bits) {
    uint8_t coded[HEADER_FEC_CODED_BITS];
    int state = 0;
    for (size_t i = 0; i < HEADER_FEC_STEPS; ++i) {
        const int u = i < HEADER_FEC_DATA_BITS ? headerFec_bitAt(header41, i) : 0;
        const int pair = headerFec_codedPair(state, u);
        coded[2 * i] = static_cast<uint8_t>(pair >> 1);
        coded[2 * i + 1] = static_cast<uint8_t>(pair & 1);
        state = ((state & 1) << 1) | u;
    }
    for (size_t j = 0; j < HEADER_FEC_CODED_BITS; ++j)
        bits[j] = static_cast<uint8_t>(coded[HEADER_FEC_INTERLEAVE.source[j]] ^
                                       headerFec_bitAt(HEADER_FEC_SCRAMBLE, j));
}

void viterbi(const uint8_t *coded, uint8_t *header41) {
    uint8_t predecessor[HEADER_FEC_STEPS][HEADER_FEC_STATES] = {};
    uint32_t metric[HEADER_FEC_STATES] = {0, METRIC_UNREACHED, METRIC_UNREACHED, METRIC_UNREACHED};
    for (size_t t = 0; t < HEADER_FEC_STEPS; ++t) {
        const int received = (coded[2 * t] << 1) | coded[2 * t + 1];
        uint32_t next[HEADER_FEC_STATES] = {METRIC_UNREACHED, METRIC_UNREACHED, METRIC_UNREACHED,
                                            METRIC_UNREACHED};
        for (int s = 0; s < HEADER_FEC_STATES; ++s) {
            if (metric[s] >= METRIC_DEAD)
                continue;
            for (int u = 0; u < 2; ++u) {
                const int diff = headerFec_codedPair(s, u) ^ received;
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
    headerFec_traceBack(predecessor, header41);
}

} // namespace

int dstar_encodeHeader(const uint8_t *header41, uint8_t *out83) {
    if (!header41 || !out83)
        return DSTAR_ERR_ARGUMENT;
    uint8_t bits[HEADER_FEC_CODED_BITS];
    encodeBits(header41, bits);
    memset(out83, 0, DSTAR_CODED_HEADER_BYTES);
    for (size_t j = 0; j < HEADER_FEC_CODED_BITS; ++j)
        out83[j >> 3] = static_cast<uint8_t>(out83[j >> 3] | (bits[j] << (j & 7)));
    return DSTAR_OK;
}

int dstar_decodeHeader(const uint8_t *coded83, uint8_t *out41) {
    if (!coded83 || !out41)
        return DSTAR_ERR_ARGUMENT;
    uint8_t coded[HEADER_FEC_CODED_BITS];
    for (size_t j = 0; j < HEADER_FEC_CODED_BITS; ++j)
        coded[HEADER_FEC_INTERLEAVE.source[j]] = static_cast<uint8_t>(
            headerFec_bitAt(coded83, j) ^ headerFec_bitAt(HEADER_FEC_SCRAMBLE, j));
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
