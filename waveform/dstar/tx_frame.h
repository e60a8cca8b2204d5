// D-STAR transmit voice frame: the 96 bits of the frame about to be sent, with the slow data of
// the transmit schedule or, in frame 0 of a superframe, the voice frame sync.
// Owns no state; any thread; never allocates. Result (dstar_result.h): DSTAR_OK, or
// DSTAR_ERR_ARGUMENT for a missing argument.
#pragma once

#include <cstdint>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/tx_header.h"

// out96 = frame number frameCount of the transmission (counted from 0 at the first voice frame)
// carrying ambe9, one bit per byte. *isSyncFrame (may be absent) tells a superframe sync frame.
int dstar_buildTxFrameBits(const DStarTxHeader *header, uint64_t frameCount, const uint8_t *ambe9,
                           uint8_t *out96, bool *isSyncFrame);
