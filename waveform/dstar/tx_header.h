// DStarTxHeader: the station's header and message as one transmission sends them, built by
// dstarCodec_buildTxHeader and kept by the engine for the whole transmission.
// A plain record; no functions of its own.
#pragma once

#include <cstdint>

#include "waveform/dstar/header.h"

constexpr size_t DSTAR_MESSAGE_CHARS = 20;

struct DStarTxHeader {
    uint8_t header[DSTAR_HEADER_DATA_BYTES];  // flags and callsigns, header bytes 0 ... 38
    uint8_t sealedHeader[DSTAR_HEADER_BYTES]; // the same followed by the CRC, low byte first
    char message[DSTAR_MESSAGE_CHARS];        // slow-data message, space-padded, no terminator
    uint64_t preambleBits;                    // transmit preamble length in bits
};
