// Audio packets of radio-sim: builds the radio's VITA-49 packets and checks the service's.
// Pure functions on caller memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t VITA_PACKET_BYTES = 1052;     // 263 words
constexpr size_t VITA_HEADER_BYTES = 28;       // header, stream id, class id, timestamps
constexpr size_t VITA_SAMPLES = 128;           // sample pairs per packet
constexpr uint32_t VITA_OUI_WORD = 0x00001C2D; // class id word 1
constexpr uint32_t VITA_CLASS_WORD = 0x534C03E3;
constexpr uint64_t VITA_PS_PER_SECOND = 1000000000000ULL;
constexpr uint64_t VITA_PS_PER_PACKET = 5333333333ULL; // 128 samples at 24 kHz

// UTC seconds plus picoseconds within that second.
struct VitaStamp {
    uint32_t seconds = 0;
    uint64_t picoseconds = 0; // below VITA_PS_PER_SECOND
};

// The next packet's timestamp: one packet's worth of picoseconds later, carried into seconds.
VitaStamp vitaStamp_next(VitaStamp stamp);

// Writes one 1052-byte audio packet: header word with the 4-bit count and size 263, stream id,
// class id, timestamps, then 128 pairs with left = right = samples[i], big-endian.
void vitaPacket_build(uint32_t streamId, unsigned count, VitaStamp stamp, const float *samples,
                      uint8_t *out);

// What a received datagram holds and whether it is an acceptable audio packet. Fields are read
// from whatever bytes are there (fieldsKnown false below 28 bytes).
struct VitaCheck {
    bool fieldsKnown = false;
    uint32_t header = 0;
    uint32_t streamId = 0;
    unsigned count = 0; // bits 19-16 of the header word
    uint32_t seconds = 0;
    uint64_t picoseconds = 0;
    const char *reason = nullptr; // nullptr: acceptable; else a short token ("length", "oui", ...)
    std::string detail;           // what was wrong, for the violation line
};

// Checks a datagram against the audio packet rules; streamIds are the ids it may carry.
void vitaPacket_check(const uint8_t *data, size_t length, const uint32_t *streamIds,
                      size_t streamIdCount, VitaCheck *out);
// Left samples of an accepted packet (128 values).
void vitaPacket_left(const uint8_t *packet, float *left);

// Packet counts of one stream from the service: the first must be 0, each next one the previous
// plus 1 modulo 16.
struct VitaCounter {
    bool seen = false;
    unsigned expected = 0;
};

// Takes one count; returns false (with *detail) when it is not the expected one, and expects the
// successor of the count received either way.
bool vitaCounter_take(VitaCounter *counter, unsigned count, std::string *detail);
