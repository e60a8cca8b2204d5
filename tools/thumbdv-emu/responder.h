// The emulated vocoder chip: answers one DV3000 request packet at a time, in order.
// Owns the chip state (parity mode) and borrows the speech codec. Single-threaded.
#pragma once

#include "tools/thumbdv-emu/speech_codec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Responder {
    SpeechCodec *codec; // encoder and decoder
    bool parity = true; // replies carry a parity field; the chip starts with it on
};

struct Reply {
    std::vector<uint8_t> bytes; // empty: the chip does not answer this packet
    bool reset = false;         // the packet held a reset request
};

// packet holds one whole packet as framed on the wire (start byte and header included).
Reply responder_answer(Responder &chip, const uint8_t *packet, size_t length);
