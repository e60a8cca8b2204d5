// D-STAR voice frames on the transmit side: the 96-bit frame layout, the end pattern and the
// slow-data scrambler.
// Owns no state; any thread; never allocates. Results (dstar_result.h): DSTAR_OK, or
// DSTAR_ERR_ARGUMENT for a missing argument.
#pragma once

#include <cstdint>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/patterns.h"

// out (96 bits, one per byte) = the 9 AMBE bytes then the 3 slow-data bytes, each byte lowest bit
// first. Returns DSTAR_OK or DSTAR_ERR_ARGUMENT.
int dstar_buildVoiceFrameBits(const uint8_t *ambe9, const uint8_t *slowData3, uint8_t *out96);

// out (48 bits, one per byte) = the end pattern. An absent buffer is ignored.
void dstar_buildEndPattern(uint8_t *out48);

// XORs a 3-byte slow-data half with 0x70 0x4F 0x93 in place (its own inverse). Absent is ignored.
void dstar_scrambleSlowData(uint8_t *half3);
