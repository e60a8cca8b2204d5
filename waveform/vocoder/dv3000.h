// DV3000 packet format: constants, the fixed requests, and pure builders and parsers over byte
// buffers. No I/O and no state, so any thread may call them; the emulator (tools/thumbdv-emu) uses
// the same functions to parse requests and build replies. Builders return the packet length, or 0
// when an argument is missing or out of range or the output has no room; they never write past
// `room`.
//
// Frame: 0x61, payload length L (big-endian, not counting the 4 header bytes), packet type, then
// L payload bytes (fields: identifier, value).
#pragma once

#include <cstddef>
#include <cstdint>

#define DV3000_START_BYTE 0x61
#define DV3000_HEADER_SIZE 4
#define DV3000_MAX_PAYLOAD 396        // largest reply payload the service accepts
#define DV3000_PACKET_BUFFER_SIZE 400 // header + DV3000_MAX_PAYLOAD

// Packet types (byte 3).
#define DV3000_TYPE_CONTROL 0x00
#define DV3000_TYPE_CHANNEL 0x01 // AMBE bits
#define DV3000_TYPE_SPEECH 0x02  // PCM samples

// Field identifiers.
#define DV3000_FIELD_SPEECH_DATA 0x00  // speech packet: sample count, then samples
#define DV3000_FIELD_CHANNEL_DATA 0x01 // channel packet: bit count, then AMBE bytes
#define DV3000_FIELD_RATE_CONTROL 0x0A // rate by six control words
#define DV3000_FIELD_INIT 0x0B         // initialise encoder/decoder/echo canceller
#define DV3000_FIELD_CHANNEL_FORMAT 0x15
#define DV3000_FIELD_PRODUCT_ID 0x30
#define DV3000_FIELD_VERSION 0x31
#define DV3000_FIELD_COMPANDING 0x32
#define DV3000_FIELD_RESET 0x33
#define DV3000_FIELD_READ_CONFIG 0x37
#define DV3000_FIELD_READY 0x39 // first field of the answer to a reset
#define DV3000_FIELD_PARITY_MODE 0x3F
#define DV3000_FIELD_CHANNEL_0 0x40 // speech packet: select channel 0 (no value)
#define DV3000_FIELD_GAIN 0x4B

#define DV3000_AMBE_BYTES 9 // one 20 ms D-STAR frame
#define DV3000_AMBE_BITS 72
#define DV3000_FRAME_SAMPLES 160                   // 20 ms at 8 kHz
#define DV3000_MAX_SPEECH_SAMPLES 255              // most samples one encode request carries
#define DV3000_SPEECH_PAYLOAD 322                  // payload length of a 160-sample speech reply
#define DV3000_CHANNEL_PACKET_SIZE 15              // decode request or encoded reply: 4 + 2 + 9
#define DV3000_SPEECH_PACKET_SIZE(n) (7 + 2 * (n)) // encode request of n samples
#define DV3000_SPEECH_REPLY_SIZE(n) (6 + 2 * (n))  // speech reply of n samples

// A complete packet held in constant storage.
struct Dv3000Request {
    const uint8_t *bytes;
    size_t length;
};

extern const Dv3000Request DV3000_RESET_REQUEST;      // 61 00 01 00 33
extern const Dv3000Request DV3000_PRODUCT_ID_REQUEST; // 61 00 01 00 30
#define DV3000_INIT_REQUEST_COUNT 8
// Parity off, version, read configuration, D-STAR rate, initialise, gain, companding off, channel
// format, in the order they are sent.
extern const Dv3000Request DV3000_INIT_REQUESTS[DV3000_INIT_REQUEST_COUNT];

struct Dv3000Header {
    uint8_t type;           // DV3000_TYPE_*
    uint16_t payloadLength; // L
};

enum Dv3000HeaderCheck {
    DV3000_HEADER_OK = 0,
    DV3000_HEADER_SHORT = -1,     // fewer than 4 bytes or no buffer
    DV3000_HEADER_TOO_LARGE = -2, // L > DV3000_MAX_PAYLOAD
    DV3000_HEADER_BAD_START = -3, // byte 0 is not 0x61
};

// Reads the 4 header bytes into *header (also when L is too large, so it can be reported).
Dv3000HeaderCheck dv3000_parseHeader(const uint8_t *bytes, size_t length, Dv3000Header *header);

// Any frame: header + payloadLength (at most 0xFFFF) bytes of payload.
size_t dv3000_buildPacket(uint8_t type, const uint8_t *payload, size_t payloadLength, uint8_t *out,
                          size_t room);
// Encode request: 61, L = 2n + 3, 02 40 00 n, n samples high byte first; count 1 ... 255.
size_t dv3000_buildEncodeRequest(const int16_t *samples, uint32_t count, uint8_t *out, size_t room);
// Decode request: 61 00 0B 01 01 48 + the first 9 of `length` (at least 9) AMBE bytes.
size_t dv3000_buildDecodeRequest(const uint8_t *ambe, size_t length, uint8_t *out, size_t room);
// The chip's answer to an encode request (same layout as a decode request): 9 AMBE bytes.
size_t dv3000_buildChannelReply(const uint8_t *ambe, uint8_t *out, size_t room);
// The chip's answer to a decode request: 61, L = 2n + 2, 02 00 n, n samples high byte first;
// count 0 ... 255.
size_t dv3000_buildSpeechReply(const int16_t *samples, uint32_t count, uint8_t *out, size_t room);

// What a channel reply (whole packet) carries: copies the AMBE bytes from offset 6 into out and
// returns their number, at most `room` and at most 9. Prints (warning colour) and returns 0 for a
// packet shorter than 7 bytes: "ThumbDV: dropping short encoded packet, len=%u"; prints
// "ThumbDV: clipping encoded AMBE bytes from %u to %u" when room is smaller than what the packet
// has, "ThumbDV: clipping encoded D-Star AMBE bytes from %u to %u" when it has more than 9.
size_t dv3000_takeChannelBytes(const uint8_t *packet, size_t length, uint8_t *out, size_t room);

// What a speech reply (whole packet) carries: up to 160 samples into out (room for 160). Returns
// the sample count used. Prints, and goes on, "WARNING LENGTH DOESN'T MATCH %u " with a hex dump
// titled "MISMATHCED" when L is not 322; clips to the samples present ("ThumbDV: clipping speech
// packet samples from %u to %u") and to 160 ("ThumbDV: clipping speech output samples from %u to
// %u"); prints "Rate Mismatch expected %d got %d" when the count byte is not 160. A packet of 5
// bytes or fewer prints "ThumbDV: dropping short speech packet, len=%u" and returns 0.
uint32_t dv3000_takeSpeechSamples(const uint8_t *packet, size_t length, int16_t *out);
