// Fuzz target for radio header coding; the first input byte picks the mode.
// Even: the next 83 bytes are a coded header (660 bits, zero-padded when short), decoded from an
// exact-size heap buffer so a read past the 83 bytes or a write past the 41 is caught; a header
// that passes its CRC must encode and decode back to itself. Bytes after the coded header, split
// at zero bytes, are six station settings for dstar_copyField and dstar_normalizeStation, whose
// normalised result must normalise to itself.
// Odd: the next 39 bytes are a header, sealed and encoded; up to two coded bits picked by the
// following byte pairs are flipped, and the decoder must still return the header unchanged (the
// code's free distance is 5).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "waveform/dstar/header.h"

namespace {

void decodeAndCheck(const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> coded(new uint8_t[DSTAR_CODED_HEADER_BYTES]());
    memcpy(coded.get(), data, size < DSTAR_CODED_HEADER_BYTES ? size : DSTAR_CODED_HEADER_BYTES);
    std::unique_ptr<uint8_t[]> header(new uint8_t[DSTAR_HEADER_BYTES]);
    const int result = dstar_decodeHeader(coded.get(), header.get());
    if (result != DSTAR_OK && result != DSTAR_ERR_MISMATCH)
        abort();
    if (result != DSTAR_OK)
        return;
    std::unique_ptr<uint8_t[]> again(new uint8_t[DSTAR_CODED_HEADER_BYTES]);
    std::unique_ptr<uint8_t[]> back(new uint8_t[DSTAR_HEADER_BYTES]);
    if (dstar_encodeHeader(header.get(), again.get()) != 0 ||
        dstar_decodeHeader(again.get(), back.get()) != 0 ||
        memcmp(header.get(), back.get(), DSTAR_HEADER_BYTES) != 0)
        abort();
}

void stationAndCheck(const uint8_t *data, size_t size) {
    // Six texts of at most 31 characters; absent when the input runs out.
    char texts[6][32] = {};
    bool present[6] = {};
    size_t pos = 0;
    for (int t = 0; t < 6 && pos < size; ++t) {
        size_t n = 0;
        while (pos < size && data[pos] != 0 && n < 31)
            texts[t][n++] = static_cast<char>(data[pos++]);
        ++pos;
        present[t] = true;
    }
    static const size_t capacities[6] = {9, 5, 9, 9, 9, 21};
    char cleaned[6][21];
    const char *args[6];
    for (int t = 0; t < 6; ++t) {
        if (!dstar_copyField(cleaned[t], capacities[t], present[t] ? texts[t] : nullptr))
            return;
        if (strlen(cleaned[t]) >= capacities[t])
            abort();
        args[t] = present[t] ? cleaned[t] : nullptr;
    }
    DStarStationFields fields;
    if (dstar_normalizeStation(args[0] ? args[0] : "", args[1], args[2], args[3], args[4], args[5],
                               &fields) != 0)
        return;
    DStarStationFields again;
    if (dstar_normalizeStation(fields.mycall, fields.suffix, fields.urcall, fields.rpt1,
                               fields.rpt2, fields.message, &again) != 0 ||
        memcmp(&fields, &again, sizeof fields) != 0)
        abort();
}

void correctAndCheck(const uint8_t *data, size_t size) {
    uint8_t body[DSTAR_HEADER_DATA_BYTES] = {};
    memcpy(body, data, size < sizeof body ? size : sizeof body);
    uint8_t header[DSTAR_HEADER_BYTES];
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    if (dstar_sealHeader(body, header) != 0 || dstar_encodeHeader(header, coded) != 0)
        abort();
    for (size_t p = sizeof body; p + 1 < size && p < sizeof body + 4; p += 2) {
        const size_t bit = ((data[p] << 8) | data[p + 1]) % DSTAR_CODED_HEADER_BITS;
        coded[bit >> 3] = static_cast<uint8_t>(coded[bit >> 3] ^ (1u << (bit & 7)));
    }
    uint8_t decoded[DSTAR_HEADER_BYTES];
    if (dstar_decodeHeader(coded, decoded) != 0 || memcmp(decoded, header, sizeof header) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        correctAndCheck(data + 1, size - 1);
        return 0;
    }
    decodeAndCheck(data + 1, size - 1);
    if (size - 1 > DSTAR_CODED_HEADER_BYTES)
        stationAndCheck(data + 1 + DSTAR_CODED_HEADER_BYTES, size - 1 - DSTAR_CODED_HEADER_BYTES);
    return 0;
}
