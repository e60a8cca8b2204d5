// Soft-decision decoding of the coded radio header: the same descrambling, deinterleaving and
// rate-1/2 code as the hard-decision decoder, but the Viterbi search weighs every received bit by
// its reliability instead of counting bit errors, which corrects noise patterns that defeat hard
// decisions. The CRC still decides whether the result is a header.
// Owns no state; any thread; works on caller memory and never allocates. Results (dstar_result.h):
// DSTAR_OK, DSTAR_ERR_ARGUMENT missing argument, DSTAR_ERR_MISMATCH CRC mismatch.
#pragma once

#include <cstdint>

#include "waveform/dstar/dstar_result.h"

// soft660: the 660 received coded bits in arrival order, each positive for a 1 and negative for a
// 0, its magnitude the reliability (for example the demodulator's value at the decision instant).
// out41 holds the decoded 41 bytes either way.
int dstar_decodeHeaderSoft(const float *soft660, uint8_t *out41);
