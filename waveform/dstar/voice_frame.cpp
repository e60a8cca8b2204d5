// D-STAR voice frames on the transmit side: frame layout, end pattern, slow-data scrambler.
#include <cstring>

#include "waveform/dstar/voice_frame.h"

namespace {

// Slow-data scrambling bytes, applied to each 3-byte half on both sides of the link.
constexpr uint8_t SLOW_DATA_SCRAMBLE[DSTAR_SLOW_DATA_BYTES] = {0x70, 0x4F, 0x93};

void unpackBytes(const uint8_t *bytes, size_t count, uint8_t *bits) {
    for (size_t i = 0; i < count * 8; ++i)
        bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
}

} // namespace

int dstar_buildVoiceFrameBits(const uint8_t *ambe9, const uint8_t *slowData3, uint8_t *out96) {
    if (!ambe9 || !slowData3 || !out96)
        return DSTAR_ERR_ARGUMENT;
    unpackBytes(ambe9, DSTAR_AMBE_BYTES, out96);
    unpackBytes(slowData3, DSTAR_SLOW_DATA_BYTES, out96 + DSTAR_AMBE_BITS);
    return DSTAR_OK;
}

void dstar_buildEndPattern(uint8_t *out48) {
    if (out48)
        std::memcpy(out48, DSTAR_END_PATTERN, DSTAR_END_PATTERN_BITS);
}

void dstar_scrambleSlowData(uint8_t *half3) {
    if (!half3)
        return;
    for (size_t i = 0; i < DSTAR_SLOW_DATA_BYTES; ++i)
        half3[i] ^= SLOW_DATA_SCRAMBLE[i];
}
