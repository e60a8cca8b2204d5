// CRC of the radio header and the sealing and checking of the 41-byte header.
#include <cstring>

#include "waveform/dstar/header.h"

namespace {

constexpr uint16_t CRC_POLY_REFLECTED = 0x8408; // x^16 + x^12 + x^5 + 1, bit-reversed
constexpr uint16_t CRC_INIT = 0xFFFF;

} // namespace

uint16_t dstar_crc(const uint8_t *bytes, size_t length) {
    uint16_t reg = CRC_INIT;
    for (size_t i = 0; bytes && i < length; ++i) {
        // The byte is folded into the low end of the register and the eight right shifts consume
        // it from bit 0 upwards. With no bytes the loop is skipped and the result is ~0xFFFF =
        // 0x0000.
        reg ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ CRC_POLY_REFLECTED)
                            : static_cast<uint16_t>(reg >> 1);
    }
    return static_cast<uint16_t>(~reg);
}

int dstar_sealHeader(const uint8_t *header39, uint8_t *out41) {
    if (!header39 || !out41)
        return DSTAR_ERR_ARGUMENT;
    const uint16_t crc = dstar_crc(header39, DSTAR_HEADER_DATA_BYTES);
    // The CRC is computed before this copy and memmove tolerates overlap, so a header can be
    // sealed in its own 41-byte buffer.
    memmove(out41, header39, DSTAR_HEADER_DATA_BYTES);
    out41[39] = static_cast<uint8_t>(crc & 0xFF);
    out41[40] = static_cast<uint8_t>(crc >> 8);
    return DSTAR_OK;
}

int dstar_checkHeader(const uint8_t *header41, uint8_t *out39) {
    if (!header41 || !out39)
        return DSTAR_ERR_ARGUMENT;
    // Low byte first, as dstar_sealHeader stores it: bytes 0x34, 0x12 read back as 0x1234.
    const uint16_t stored = static_cast<uint16_t>(header41[39] | (header41[40] << 8));
    if (stored != dstar_crc(header41, DSTAR_HEADER_DATA_BYTES))
        return DSTAR_ERR_MISMATCH;
    // Reached only on a match, so a mismatch leaves out39 untouched.
    memmove(out39, header41, DSTAR_HEADER_DATA_BYTES);
    return DSTAR_OK;
}
