// Audio packets of radio-sim: building, checking, counting.
#include "tools/radio-sim/vita_packet.h"

#include "tools/radio-sim/text.h"

#include <cstring>

namespace {

constexpr uint32_t HEADER_FIXED_BITS = 0x1860; // type 1, class id, TSI 1, TSF 2 (bits 31-20)
// 7 header words plus 128 pairs of 2 words; 263 * 4 = 1052 bytes.
constexpr uint32_t PACKET_WORDS = 263;
// A float with all these bits set is an infinity or a NaN.
constexpr uint32_t EXPONENT_MASK = 0x7F800000;

uint32_t readWord(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

void writeWord(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Copies the bytes because reading a float through an integer pointer is undefined behaviour.
uint32_t floatBits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

// One subtraction is enough, because the stamp starts below a second and a packet adds far less
// than one. From 999000000000 ps the sum is 1004333333333, which becomes 4333333333 ps in the next
// second.
VitaStamp vitaStamp_next(VitaStamp stamp) {
    stamp.picoseconds += VITA_PS_PER_PACKET;
    if (stamp.picoseconds >= VITA_PS_PER_SECOND) {
        stamp.picoseconds -= VITA_PS_PER_SECOND;
        stamp.seconds += 1;
    }
    return stamp;
}

void vitaPacket_build(uint32_t streamId, unsigned count, VitaStamp stamp, const float *samples,
                      uint8_t *out) {
    // Count 5 gives 0x18650107: the fixed bits and the count in the upper half, 263 (0x107) in the
    // lower. The mask keeps a larger count from spilling into the fixed bits.
    writeWord(out, (HEADER_FIXED_BITS | (count & 0xF)) << 16 | PACKET_WORDS);
    writeWord(out + 4, streamId);
    writeWord(out + 8, VITA_OUI_WORD);
    writeWord(out + 12, VITA_CLASS_WORD);
    writeWord(out + 16, stamp.seconds);
    writeWord(out + 20, static_cast<uint32_t>(stamp.picoseconds >> 32));
    writeWord(out + 24, static_cast<uint32_t>(stamp.picoseconds));
    // Each sample fills 8 bytes; the last pair starts at 28 + 127 * 8 = 1044 and ends at 1052, so
    // out needs VITA_PACKET_BYTES.
    for (size_t i = 0; i < VITA_SAMPLES; ++i) {
        uint32_t bits = floatBits(samples[i]);
        writeWord(out + VITA_HEADER_BYTES + i * 8, bits);
        writeWord(out + VITA_HEADER_BYTES + i * 8 + 4, bits);
    }
}

// Reports the first rule broken, in a fixed order: size, header fields, stream id, then samples.
// From 28 bytes up the header fields are filled in even when the packet is rejected, so the caller
// can still log them.
void vitaPacket_check(const uint8_t *data, size_t length, const uint32_t *streamIds,
                      size_t streamIdCount, VitaCheck *out) {
    *out = VitaCheck{};
    if (length < VITA_HEADER_BYTES) {
        out->reason = "short";
        out->detail = textf("datagram of %zu bytes, shorter than a header", length);
        return;
    }
    out->fieldsKnown = true;
    out->header = readWord(data);
    out->streamId = readWord(data + 4);
    out->count = (out->header >> 16) & 0xF;
    out->seconds = readWord(data + 16);
    out->picoseconds = static_cast<uint64_t>(readWord(data + 20)) << 32 | readWord(data + 24);
    uint32_t ouiWord = readWord(data + 8);
    uint32_t classWord = readWord(data + 12);
    // The length must be tested before the samples are read: the loop below relies on all 1052
    // bytes being there.
    if (length != VITA_PACKET_BYTES) {
        out->reason = "length";
        out->detail = textf("%zu bytes, not %zu", length, VITA_PACKET_BYTES);
    } else if (data[0] != 0x18 || (data[1] >> 4) != 0x6) {
        out->reason = "header";
        out->detail = textf("header word 0x%08X does not start with 0x186", out->header);
    } else if ((out->header & 0xFFFF) != PACKET_WORDS) {
        out->reason = "size-field";
        out->detail = textf("size field %u words, not %u", out->header & 0xFFFF, PACKET_WORDS);
    } else if (ouiWord != VITA_OUI_WORD) {
        out->reason = "oui";
        out->detail = textf("class id word 0x%08X, not 0x%08X", ouiWord, VITA_OUI_WORD);
    } else if (classWord != VITA_CLASS_WORD) {
        out->reason = "class";
        out->detail = textf("class codes 0x%08X, not 0x%08X", classWord, VITA_CLASS_WORD);
    }
    if (out->reason != nullptr) {
        return;
    }
    // With an empty id list no packet is accepted.
    bool known = false;
    for (size_t i = 0; i < streamIdCount; ++i) {
        known = known || streamIds[i] == out->streamId;
    }
    if (!known) {
        out->reason = "stream-id";
        out->detail = textf("unknown stream id 0x%08X", out->streamId);
        return;
    }
    for (size_t i = 0; i < VITA_SAMPLES; ++i) {
        uint32_t left = readWord(data + VITA_HEADER_BYTES + i * 8);
        uint32_t right = readWord(data + VITA_HEADER_BYTES + i * 8 + 4);
        // Tested before the comparison of left and right, so a NaN on one side is reported as
        // nonfinite, not as a mismatch.
        if ((left & EXPONENT_MASK) == EXPONENT_MASK || (right & EXPONENT_MASK) == EXPONENT_MASK) {
            out->reason = "nonfinite";
            out->detail = textf("sample pair %zu is not finite (0x%08X)", i,
                                (left & EXPONENT_MASK) == EXPONENT_MASK ? left : right);
            return;
        }
        // Compares bits, not values, so 0.0 against -0.0 is a mismatch.
        if (left != right) {
            out->reason = "left-right";
            out->detail = textf("sample pair %zu has left 0x%08X and right 0x%08X", i, left, right);
            return;
        }
    }
}

// Reads every second word without any check of its own, so the packet must have passed
// vitaPacket_check, which also ensures that right equals left.
void vitaPacket_left(const uint8_t *packet, float *left) {
    for (size_t i = 0; i < VITA_SAMPLES; ++i) {
        uint32_t bits = readWord(packet + VITA_HEADER_BYTES + i * 8);
        memcpy(&left[i], &bits, sizeof bits);
    }
}

// A gap is reported once: if 5 is expected and 7 comes, this returns false and then expects 8.
// *detail is left untouched when the count is right.
bool vitaCounter_take(VitaCounter *counter, unsigned count, std::string *detail) {
    bool expected = counter->seen ? count == counter->expected : count == 0;
    if (!expected) {
        *detail = counter->seen ? textf("count %u, expected %u", count, counter->expected)
                                : textf("first count %u, expected 0", count);
    }
    counter->seen = true;
    // The count has 4 bits, so 15 is followed by 0.
    counter->expected = (count + 1) & 0xF;
    return expected;
}
