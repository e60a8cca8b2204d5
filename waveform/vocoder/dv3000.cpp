// DV3000 packet format: the fixed requests, and builders and parsers over byte buffers.
#include "waveform/vocoder/dv3000.h"

#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/vocoder/thumbdv_protocol.h"

namespace {

// Control packets, complete as sent.
const uint8_t RESET_BYTES[] = {0x61, 0x00, 0x01, 0x00, 0x33};
// Payload length 1: the field identifier alone, with no value after it.
const uint8_t PRODUCT_ID_BYTES[] = {0x61, 0x00, 0x01, 0x00, 0x30};
// Parity field off: replies then carry no parity field.
const uint8_t INIT_PARITY_OFF[] = {0x61, 0x00, 0x02, 0x00, 0x3F, 0x00};
const uint8_t INIT_VERSION[] = {0x61, 0x00, 0x01, 0x00, 0x31};
const uint8_t INIT_READ_CONFIG[] = {0x61, 0x00, 0x01, 0x00, 0x37};
// Rate by control words 0x0130 0x0763 0x4000 0x0000 0x0000 0x0048: the D-STAR rate, 72 bits per
// 20 ms frame (3600 bit/s with FEC).
const uint8_t INIT_DSTAR_RATE[] = {0x61, 0x00, 0x0D, 0x00, 0x0A, 0x01, 0x30, 0x07, 0x63,
                                   0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48};
// Initialise encoder, decoder and echo canceller.
const uint8_t INIT_START[] = {0x61, 0x00, 0x02, 0x00, 0x0B, 0x07};
// Input and output gain 0 dB.
const uint8_t INIT_GAIN[] = {0x61, 0x00, 0x03, 0x00, 0x4B, 0x00, 0x00};
// Companding off: linear 16-bit samples.
const uint8_t INIT_COMPANDING_OFF[] = {0x61, 0x00, 0x02, 0x00, 0x32, 0x00};
// Payload length 3 counts the field identifier and its two value bytes.
const uint8_t INIT_CHANNEL_FORMAT[] = {0x61, 0x00, 0x03, 0x00, 0x15, 0x00, 0x00};

// Writes the four header bytes without any check. Callers have already made sure that out has room
// and that the length fits 16 bits, since higher bits would be cut off. A payload of 323 bytes
// becomes 01 43.
void putHeader(uint8_t *out, uint8_t type, size_t payloadLength) {
    out[0] = DV3000_START_BYTE;
    out[1] = static_cast<uint8_t>(payloadLength >> 8);
    out[2] = static_cast<uint8_t>(payloadLength & 0xFF);
    out[3] = type;
}

// Writes 2 * count bytes, high byte first; the caller has checked the room. Going through uint16_t
// gives negative samples their two's complement bytes: -2 becomes FF FE.
void putSamples(uint8_t *out, const int16_t *samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t v = static_cast<uint16_t>(samples[i]);
        out[2 * i] = static_cast<uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
}

// Channel packet: field 0x01, bit count 72, 9 AMBE bytes. Decode requests and encoded replies
// share it.
size_t buildChannelPacket(const uint8_t *ambe, uint8_t *out, size_t room) {
    if (ambe == nullptr || out == nullptr || room < DV3000_CHANNEL_PACKET_SIZE) {
        return 0;
    }
    // The payload length is 15 - 4 = 11: identifier, bit count and nine AMBE bytes.
    putHeader(out, DV3000_TYPE_CHANNEL, DV3000_CHANNEL_PACKET_SIZE - DV3000_HEADER_SIZE);
    out[4] = DV3000_FIELD_CHANNEL_DATA;
    out[5] = DV3000_AMBE_BITS;
    std::memcpy(out + 6, ambe, DV3000_AMBE_BYTES);
    return DV3000_CHANNEL_PACKET_SIZE;
}

} // namespace

const Dv3000Request DV3000_RESET_REQUEST = {RESET_BYTES, sizeof(RESET_BYTES)};
const Dv3000Request DV3000_PRODUCT_ID_REQUEST = {PRODUCT_ID_BYTES, sizeof(PRODUCT_ID_BYTES)};
// The array index is the sending order. Keep DV3000_INIT_REQUEST_COUNT in step with the entries: a
// count that is too large compiles, but leaves trailing requests with a null pointer and length 0.
const Dv3000Request DV3000_INIT_REQUESTS[DV3000_INIT_REQUEST_COUNT] = {
    {INIT_PARITY_OFF, sizeof(INIT_PARITY_OFF)},
    {INIT_VERSION, sizeof(INIT_VERSION)},
    {INIT_READ_CONFIG, sizeof(INIT_READ_CONFIG)},
    {INIT_DSTAR_RATE, sizeof(INIT_DSTAR_RATE)},
    {INIT_START, sizeof(INIT_START)},
    {INIT_GAIN, sizeof(INIT_GAIN)},
    {INIT_COMPANDING_OFF, sizeof(INIT_COMPANDING_OFF)},
    {INIT_CHANNEL_FORMAT, sizeof(INIT_CHANNEL_FORMAT)},
};

// Fills *header before judging it, so the caller gets the type and length for a bad start byte as
// well. The start byte is tested before the length, because without it the length bytes mean
// nothing. Example: 61 01 42 02 gives type 2 and length 322; 61 01 8D 02 gives 397 and is too
// large.
Dv3000HeaderCheck dv3000_parseHeader(const uint8_t *bytes, size_t length, Dv3000Header *header) {
    if (bytes == nullptr || length < DV3000_HEADER_SIZE) {
        return DV3000_HEADER_SHORT;
    }
    Dv3000Header parsed;
    parsed.payloadLength = static_cast<uint16_t>((bytes[1] << 8) | bytes[2]);
    parsed.type = bytes[3];
    if (header != nullptr) {
        *header = parsed;
    }
    if (bytes[0] != DV3000_START_BYTE) {
        return DV3000_HEADER_BAD_START;
    }
    if (parsed.payloadLength > DV3000_MAX_PAYLOAD) {
        return DV3000_HEADER_TOO_LARGE;
    }
    return DV3000_HEADER_OK;
}

size_t dv3000_buildPacket(uint8_t type, const uint8_t *payload, size_t payloadLength, uint8_t *out,
                          size_t room) {
    // The limit is the 16-bit length field, not DV3000_MAX_PAYLOAD, so a frame built here can
    // still be too large for dv3000_parseHeader. Testing the length before the room also keeps the
    // addition from overflowing.
    if (out == nullptr || payloadLength > 0xFFFF || (payload == nullptr && payloadLength > 0) ||
        room < DV3000_HEADER_SIZE + payloadLength) {
        return 0;
    }
    putHeader(out, type, payloadLength);
    // An empty payload may come with a null pointer, which must not reach memcpy even for zero
    // bytes.
    if (payloadLength > 0) {
        std::memcpy(out + DV3000_HEADER_SIZE, payload, payloadLength);
    }
    return DV3000_HEADER_SIZE + payloadLength;
}

size_t dv3000_buildEncodeRequest(const int16_t *samples, uint32_t count, uint8_t *out,
                                 size_t room) {
    // The count travels in one byte, hence the limit of 255. A 160-sample frame needs 327 bytes
    // and 255 samples need 517, more than DV3000_PACKET_BUFFER_SIZE, so size out with
    // DV3000_SPEECH_PACKET_SIZE.
    if (samples == nullptr || out == nullptr || count == 0 || count > DV3000_MAX_SPEECH_SAMPLES ||
        room < DV3000_SPEECH_PACKET_SIZE(count)) {
        return 0;
    }
    // The 3 extra bytes are the channel selector, the speech identifier and the count, so samples
    // begin at offset 7.
    putHeader(out, DV3000_TYPE_SPEECH, 2 * count + 3);
    out[4] = DV3000_FIELD_CHANNEL_0;
    out[5] = DV3000_FIELD_SPEECH_DATA;
    out[6] = static_cast<uint8_t>(count);
    putSamples(out + 7, samples, count);
    return DV3000_SPEECH_PACKET_SIZE(count);
}

size_t dv3000_buildDecodeRequest(const uint8_t *ambe, size_t length, uint8_t *out, size_t room) {
    // Checked here because buildChannelPacket takes no input length; it does the null and room
    // checks itself.
    if (length < DV3000_AMBE_BYTES) {
        return 0;
    }
    return buildChannelPacket(ambe, out, room);
}

// No length is passed, so ambe must point to at least DV3000_AMBE_BYTES readable bytes.
size_t dv3000_buildChannelReply(const uint8_t *ambe, uint8_t *out, size_t room) {
    return buildChannelPacket(ambe, out, room);
}

// Unlike the encode request, this has no channel selector, so the count sits at offset 5 and
// samples begin at 6, where dv3000_takeSpeechSamples reads them. Zero samples, even with a null
// pointer, give a 6-byte packet.
size_t dv3000_buildSpeechReply(const int16_t *samples, uint32_t count, uint8_t *out, size_t room) {
    if ((samples == nullptr && count > 0) || out == nullptr || count > DV3000_MAX_SPEECH_SAMPLES ||
        room < DV3000_SPEECH_REPLY_SIZE(count)) {
        return 0;
    }
    // For 160 samples this is 322, the DV3000_SPEECH_PAYLOAD that dv3000_takeSpeechSamples
    // compares with.
    putHeader(out, DV3000_TYPE_SPEECH, 2 * count + 2);
    out[4] = DV3000_FIELD_SPEECH_DATA;
    out[5] = static_cast<uint8_t>(count);
    putSamples(out + 6, samples, count);
    return DV3000_SPEECH_REPLY_SIZE(count);
}

// Works from the length argument, not from the header's payload length or the bit count byte, so
// the caller must pass exactly one packet: trailing bytes would be taken as AMBE data.
size_t dv3000_takeChannelBytes(const uint8_t *packet, size_t length, uint8_t *out, size_t room) {
    // Seven bytes are the header, the identifier, the bit count and at least one AMBE byte.
    if (packet == nullptr || length < 7) {
        logPrintf(ANSI_YELLOW "ThumbDV: dropping short encoded packet, len=%u" ANSI_RESET "\n",
                  static_cast<unsigned>(length));
        return 0;
    }
    size_t n = length - 6;
    // The two limits apply in turn and each prints its own message: a 20-byte packet with room 12
    // goes from 14 to 12, then to 9.
    if (n > room) {
        logPrintf(ANSI_YELLOW "ThumbDV: clipping encoded AMBE bytes from %u to %u" ANSI_RESET "\n",
                  static_cast<unsigned>(n), static_cast<unsigned>(room));
        n = room;
    }
    if (n > DV3000_AMBE_BYTES) {
        logPrintf(ANSI_YELLOW "ThumbDV: clipping encoded D-Star AMBE bytes from %u to %u" ANSI_RESET
                              "\n",
                  static_cast<unsigned>(n), static_cast<unsigned>(DV3000_AMBE_BYTES));
        n = DV3000_AMBE_BYTES;
    }
    if (n > 0 && out != nullptr) {
        std::memcpy(out, packet + 6, n);
    }
    return out != nullptr ? n : 0;
}

uint32_t dv3000_takeSpeechSamples(const uint8_t *packet, size_t length, int16_t *out) {
    // From 6 bytes up the count at offset 5 can be read and length - 6 below cannot wrap.
    if (packet == nullptr || out == nullptr || length <= 5) {
        logPrintf(ANSI_YELLOW "ThumbDV: dropping short speech packet, len=%u" ANSI_RESET "\n",
                  static_cast<unsigned>(length));
        return 0;
    }
    unsigned payloadLength = (static_cast<unsigned>(packet[1]) << 8) | packet[2];
    // A wrong payload length is only reported; what gets extracted depends on the count byte and
    // on the bytes really there.
    if (payloadLength != DV3000_SPEECH_PAYLOAD) {
        logPrintf(ANSI_YELLOW "WARNING LENGTH DOESN'T MATCH %u " ANSI_RESET "\n", payloadLength);
        thumbDV_hexDump("MISMATHCED", packet, length);
    }
    uint32_t count = packet[5];
    // The division drops an odd last byte: 326 bytes hold 160 samples, 325 hold 159.
    uint32_t present = static_cast<uint32_t>((length - 6) / 2);
    uint32_t used = count;
    if (used > present) {
        logPrintf(ANSI_YELLOW "ThumbDV: clipping speech packet samples from %u to %u" ANSI_RESET
                              "\n",
                  static_cast<unsigned>(used), static_cast<unsigned>(present));
        used = present;
    }
    // Protects out, which has room for DV3000_FRAME_SAMPLES and whose size is not passed in.
    if (used > DV3000_FRAME_SAMPLES) {
        logPrintf(ANSI_YELLOW "ThumbDV: clipping speech output samples from %u to %u" ANSI_RESET
                              "\n",
                  static_cast<unsigned>(used), static_cast<unsigned>(DV3000_FRAME_SAMPLES));
        used = DV3000_FRAME_SAMPLES;
    }
    for (uint32_t i = 0; i < used; ++i) {
        out[i] = static_cast<int16_t>((packet[6 + 2 * i] << 8) | packet[7 + 2 * i]);
    }
    // Compares the count the packet announced, not the number used. A packet that announces 160
    // but holds 100 passes this test and returns 100, so callers must go by the return value.
    if (count != DV3000_FRAME_SAMPLES) {
        logPrintf("Rate Mismatch expected %d got %d\n", DV3000_FRAME_SAMPLES,
                  static_cast<int>(count));
    }
    return used;
}
