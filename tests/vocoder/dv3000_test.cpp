// DV3000 packet format: the fixed requests byte for byte, request and reply builders, header
// checks, and what is taken from channel and speech replies (with the messages for odd ones).
#include "waveform/vocoder/dv3000.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vocoder/log_capture.h"
#include "waveform/vocoder/thumbdv_protocol.h"

using serial_test::LogCapture;

namespace {

typedef std::vector<uint8_t> Bytes;

// Copies only the stated length, so comparing with an expected vector checks the request's length
// along with its content.
Bytes bytesOf(const Dv3000Request &request) {
    return Bytes(request.bytes, request.bytes + request.length);
}

TEST(Dv3000Requests, AreTheExactPacketsTheChipExpects) {
    struct Case {
        Dv3000Request request;
        Bytes expected;
        const char *why;
    };
    const Case cases[] = {
        {DV3000_RESET_REQUEST, {0x61, 0x00, 0x01, 0x00, 0x33}, "reset"},
        {DV3000_PRODUCT_ID_REQUEST, {0x61, 0x00, 0x01, 0x00, 0x30}, "product ID"},
        {DV3000_INIT_REQUESTS[0], {0x61, 0x00, 0x02, 0x00, 0x3F, 0x00}, "init 0: parity off"},
        {DV3000_INIT_REQUESTS[1], {0x61, 0x00, 0x01, 0x00, 0x31}, "init 1: version"},
        {DV3000_INIT_REQUESTS[2], {0x61, 0x00, 0x01, 0x00, 0x37}, "init 2: read configuration"},
        {DV3000_INIT_REQUESTS[3],
         {0x61, 0x00, 0x0D, 0x00, 0x0A, 0x01, 0x30, 0x07, 0x63, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x48},
         "init 3: D-STAR rate words"},
        {DV3000_INIT_REQUESTS[4], {0x61, 0x00, 0x02, 0x00, 0x0B, 0x07}, "init 4: initialise"},
        {DV3000_INIT_REQUESTS[5], {0x61, 0x00, 0x03, 0x00, 0x4B, 0x00, 0x00}, "init 5: gain"},
        {DV3000_INIT_REQUESTS[6], {0x61, 0x00, 0x02, 0x00, 0x32, 0x00}, "init 6: companding"},
        {DV3000_INIT_REQUESTS[7], {0x61, 0x00, 0x03, 0x00, 0x15, 0x00, 0x00}, "init 7: format"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, bytesOf(c.request)) << c.why;
        // Every fixed request must also be a well-formed frame.
        Dv3000Header header;
        ASSERT_EQ(DV3000_HEADER_OK, dv3000_parseHeader(c.request.bytes, c.request.length, &header))
            << c.why;
        // The payload length leaves out the four header bytes: reset is 5 bytes with payload
        // length 1, and init 3 is 17 bytes with 0x0D, or 13.
        EXPECT_EQ(c.request.length, DV3000_HEADER_SIZE + header.payloadLength) << c.why;
    }
}

TEST(Dv3000EncodeRequest, SizesAndLayout) {
    struct Case {
        uint32_t count;
        size_t room;
        size_t expectedLength; // 0: refused
        const char *why;
    };
    // A request takes 7 + 2 * count bytes, so 160 samples need 327 and a room of 326 must be
    // refused outright, not filled in part.
    const Case cases[] = {
        {160, 400, 327, "a 20 ms frame: 327 bytes, L = 0x0143"},
        {1, 400, 9, "one sample"},
        {255, 600, 517, "the largest count the count byte holds"},
        {256, 600, 0, "256 does not fit the count byte"},
        {0, 400, 0, "no samples"},
        {160, 326, 0, "one byte short of room"},
    };
    std::vector<int16_t> samples(256);
    for (size_t i = 0; i < samples.size(); ++i) {
        // This gives sample i the high byte i with its top bit flipped and the low byte i. The two
        // bytes therefore always differ, and a swapped byte order can't go unnoticed. Sample 159,
        // for example, is 0x1F9F.
        samples[i] = static_cast<int16_t>(i * 257 - 32768);
    }
    for (const Case &c : cases) {
        // The eight bytes beyond the room given to the builder are real memory, so a small overrun
        // changes the 0xEE marker instead of damaging something else.
        Bytes out(c.room + 8, 0xEE);
        size_t length = dv3000_buildEncodeRequest(samples.data(), c.count, out.data(), c.room);
        ASSERT_EQ(c.expectedLength, length) << c.why;
        EXPECT_EQ(0xEE, out[c.room]) << c.why << ": wrote past the room";
        if (length == 0) {
            continue;
        }
        EXPECT_EQ(0x61, out[0]) << c.why;
        // The payload length covers three bytes ahead of the samples plus two per sample: 2 * 160
        // + 3 = 323, or 0x0143.
        EXPECT_EQ(2 * c.count + 3, static_cast<uint32_t>(out[1] << 8 | out[2])) << c.why;
        EXPECT_EQ((Bytes{0x02, 0x40, 0x00, static_cast<uint8_t>(c.count)}),
                  Bytes(out.begin() + 3, out.begin() + 7))
            << c.why;
        // Samples high byte first: the last one decides whether the whole block was copied.
        uint16_t last = static_cast<uint16_t>(samples[c.count - 1]);
        EXPECT_EQ(last >> 8, out[length - 2]) << c.why;
        EXPECT_EQ(last & 0xFF, out[length - 1]) << c.why;
    }
    // Null samples must give length 0 even though count and room are fine. The temporary output
    // vector lives until the whole statement ends, so its pointer is valid during the call.
    EXPECT_EQ(0u, dv3000_buildEncodeRequest(nullptr, 160, Bytes(400).data(), 400));
}

// -2 is 0xFFFE in two's complement and must go out as FF FE. Two samples give 7 + 4 = 11 bytes in
// total, 7 of them payload.
TEST(Dv3000EncodeRequest, NegativeSamplesGoHighByteFirst) {
    const int16_t samples[2] = {-2, 0x1234};
    uint8_t out[16];
    ASSERT_EQ(11u, dv3000_buildEncodeRequest(samples, 2, out, sizeof(out)));
    EXPECT_EQ((Bytes{0x61, 0x00, 0x07, 0x02, 0x40, 0x00, 0x02, 0xFF, 0xFE, 0x12, 0x34}),
              Bytes(out, out + 11));
}

// Twelve bytes are offered but only nine are packed: 4 header bytes, 2 field bytes and 9 AMBE
// bytes make 15, with payload length 0x0B. Bytes 10 to 12 must not change the packet.
TEST(Dv3000DecodeRequest, CarriesTheFirstNineAmbeBytes) {
    const uint8_t ambe[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[20];
    ASSERT_EQ(15u, dv3000_buildDecodeRequest(ambe, 12, out, sizeof(out)));
    EXPECT_EQ((Bytes{0x61, 0x00, 0x0B, 0x01, 0x01, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
              Bytes(out, out + 15));
    EXPECT_EQ(0u, dv3000_buildDecodeRequest(ambe, 8, out, sizeof(out))) << "fewer than 9 bytes";
    EXPECT_EQ(0u, dv3000_buildDecodeRequest(ambe, 9, out, 14)) << "no room";
}

TEST(Dv3000Header, ChecksStartByteAndSize) {
    struct Case {
        Bytes header;
        Dv3000HeaderCheck expected;
        uint16_t expectedLength;
        uint8_t expectedType;
        const char *why;
    };
    // The limit lies between 396 and 397: 396 payload bytes plus the 4 header bytes make 400. The
    // rows for a bad start byte and an oversized payload also expect length and type to be filled
    // in, so a caller can report them.
    const Case cases[] = {
        {{0x61, 0x01, 0x42, 0x02}, DV3000_HEADER_OK, 322, 0x02, "speech reply"},
        {{0x61, 0x01, 0x8C, 0x00}, DV3000_HEADER_OK, 396, 0x00, "largest accepted payload"},
        {{0x61, 0x01, 0x8D, 0x00}, DV3000_HEADER_TOO_LARGE, 397, 0x00, "one over the buffer"},
        {{0x61, 0xFF, 0xFF, 0x01}, DV3000_HEADER_TOO_LARGE, 0xFFFF, 0x01, "largest length"},
        {{0x62, 0x00, 0x0B, 0x01}, DV3000_HEADER_BAD_START, 11, 0x01, "start byte 0x62"},
        {{0x00, 0x00, 0x00, 0x00}, DV3000_HEADER_BAD_START, 0, 0x00, "zero bytes"},
        {{0x61, 0x00, 0x00}, DV3000_HEADER_SHORT, 0, 0, "only 3 bytes"},
    };
    for (const Case &c : cases) {
        // The preset values differ from what the rows expect, so a field the parser left unwritten
        // is noticed.
        Dv3000Header header = {0xAA, 0xAAAA};
        EXPECT_EQ(c.expected, dv3000_parseHeader(c.header.data(), c.header.size(), &header))
            << c.why;
        // Three bytes don't reach the type byte at offset 3, so the header's contents aren't
        // checked for a short one.
        if (c.expected != DV3000_HEADER_SHORT) {
            EXPECT_EQ(c.expectedLength, header.payloadLength) << c.why;
            EXPECT_EQ(c.expectedType, header.type) << c.why;
        }
    }
}

TEST(Dv3000Replies, BuiltRepliesReadBack) {
    const uint8_t ambe[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    uint8_t packet[DV3000_PACKET_BUFFER_SIZE];
    ASSERT_EQ(15u, dv3000_buildChannelReply(ambe, packet, sizeof(packet)));
    uint8_t taken[9] = {};
    EXPECT_EQ(9u, dv3000_takeChannelBytes(packet, 15, taken, sizeof(taken)));
    EXPECT_EQ(Bytes(ambe, ambe + 9), Bytes(taken, taken + 9));

    int16_t speech[160];
    // The ramp runs from -32000 to 31600, so it stays within int16_t, covers both signs and has no
    // repeated value that could hide misplaced samples.
    for (int i = 0; i < 160; ++i) {
        speech[i] = static_cast<int16_t>(i * 400 - 32000);
    }
    // 6 bytes before the samples plus 320 bytes of speech make 326. The payload length is then
    // 322, written 0x01 0x42, and the count byte is 0xA0.
    ASSERT_EQ(326u, dv3000_buildSpeechReply(speech, 160, packet, sizeof(packet)));
    EXPECT_EQ((Bytes{0x61, 0x01, 0x42, 0x02, 0x00, 0xA0}), Bytes(packet, packet + 6));
    int16_t samples[160] = {};
    LogCapture log;
    EXPECT_EQ(160u, dv3000_takeSpeechSamples(packet, 326, samples));
    EXPECT_EQ("", log.text()) << "a normal reply is silent";
    EXPECT_EQ(0, std::memcmp(speech, samples, sizeof(samples)));

    uint8_t payload[3] = {0x39, 0x00, 0x01};
    EXPECT_EQ(7u, dv3000_buildPacket(0x00, payload, 3, packet, sizeof(packet)));
    EXPECT_EQ((Bytes{0x61, 0x00, 0x03, 0x00, 0x39, 0x00, 0x01}), Bytes(packet, packet + 7));
    EXPECT_EQ(0u, dv3000_buildPacket(0x00, payload, 3, packet, 6)) << "no room";
}

// A speech reply of `length` bytes with payload length L = length - 4 and the given count byte.
Bytes speechReply(size_t length, uint8_t countByte) {
    Bytes packet(length, 0);
    packet[0] = 0x61;
    // The length must be at least 4: the subtraction is unsigned and would wrap below that, and
    // the type is stored at offset 3.
    packet[1] = static_cast<uint8_t>((length - 4) >> 8);
    packet[2] = static_cast<uint8_t>((length - 4) & 0xFF);
    packet[3] = 0x02;
    // The 5-byte case ends before the count byte, so writing it there would go outside the vector.
    if (length > 5) {
        packet[5] = countByte; // byte 4 is the speech field 0x00
    }
    // Samples start at offset 6, and sample k gets the low byte 3 + k, so the first is 0x0103. The
    // i + 1 test keeps an odd length from writing half a sample past the end.
    for (size_t i = 6; i + 1 < length; i += 2) {
        packet[i] = 0x01; // every sample 0x01NN
        packet[i + 1] = static_cast<uint8_t>(i / 2);
    }
    return packet;
}

TEST(Dv3000Replies, SpeechReplyChecks) {
    struct Case {
        size_t length;
        uint8_t countByte;
        uint32_t expectedSamples;
        std::vector<std::string> expectedMessages;
        const char *why;
    };
    // Two separate limits apply. In 326 bytes there are (326 - 6) / 2 = 160 samples, so a count of
    // 200 is cut to what is present. In 406 bytes all 200 are present, and the cut comes from the
    // 160-sample output. The rate message still gives 200, the count before clipping.
    const Case cases[] = {
        {326, 0xA0, 160, {}, "L = 0x0142 with 160 samples: used, silently"},
        {166,
         0x50,
         80,
         {"WARNING LENGTH DOESN'T MATCH 162 ", "MISMATHCED\n", "Rate Mismatch expected 160 got 80"},
         "80 samples: warned but used"},
        {326,
         0xC8,
         160,
         {"ThumbDV: clipping speech packet samples from 200 to 160",
          "Rate Mismatch expected 160 got 200"},
         "count above what the packet holds is clipped to the samples present"},
        {406,
         0xC8,
         160,
         {"WARNING LENGTH DOESN'T MATCH 402 ",
          "ThumbDV: clipping speech output samples from 200 to 160",
          "Rate Mismatch expected 160 got 200"},
         "more than a frame is clipped to 160"},
        {5, 0, 0, {"ThumbDV: dropping short speech packet, len=5"}, "too short for a count"},
    };
    for (const Case &c : cases) {
        Bytes packet = speechReply(c.length, c.countByte);
        // One extra element serves as a marker behind the 160 samples the function may write. The
        // rest stays uninitialised, so the sample checks are skipped when nothing is expected to
        // be taken.
        int16_t out[161];
        out[160] = 0x7777;
        LogCapture log;
        EXPECT_EQ(c.expectedSamples, dv3000_takeSpeechSamples(packet.data(), c.length, out))
            << c.why;
        EXPECT_EQ(0x7777, out[160]) << c.why << ": wrote past 160 samples";
        if (c.expectedSamples > 0) {
            EXPECT_EQ(0x0103, out[0]) << c.why;
            // Rebuilds the value speechReply put at the last sample's offset. For 160 samples that
            // is offset 324, half of which is 162, giving 0x01A2; for 80 it is 0x0152.
            EXPECT_EQ(static_cast<int16_t>(0x0100 | ((6 + 2 * (c.expectedSamples - 1)) / 2 & 0xFF)),
                      out[c.expectedSamples - 1])
                << c.why;
        }
        for (const std::string &message : c.expectedMessages) {
            EXPECT_EQ(1u, log.count(message)) << c.why << ": missing \"" << message << "\" in\n"
                                              << log.text();
        }
        if (c.expectedMessages.empty()) {
            EXPECT_EQ("", log.text()) << c.why;
        }
    }
}

TEST(Dv3000Replies, ChannelReplyChecks) {
    struct Case {
        size_t length;
        size_t room;
        size_t expectedBytes;
        const char *expectedMessage; // nullptr: none
        const char *why;
    };
    // The available bytes are the length minus 6, cut to nine and to the caller's room. A length
    // of 20 offers 14 and yields nine although there is room for 32; a length of 15 with room for
    // 4 yields four.
    const Case cases[] = {
        {15, 9, 9, nullptr, "a normal encoded frame"},
        {6, 9, 0, "ThumbDV: dropping short encoded packet, len=6", "6 bytes carry no AMBE"},
        {7, 9, 1, nullptr, "7 bytes carry one"},
        {15, 4, 4, "ThumbDV: clipping encoded AMBE bytes from 9 to 4", "caller has less room"},
        {20, 32, 9, "ThumbDV: clipping encoded D-Star AMBE bytes from 14 to 9", "longer frame"},
    };
    for (const Case &c : cases) {
        Bytes packet(c.length);
        for (size_t i = 0; i < c.length; ++i) {
            // Each byte encodes its own offset, so the first byte taken shows where copying began.
            // The packet starts with 0x10, not 0x61, so the function is expected to work from the
            // length argument without checking the header.
            packet[i] = static_cast<uint8_t>(0x10 + i);
        }
        Bytes out(c.room + 1, 0xEE);
        LogCapture log;
        EXPECT_EQ(c.expectedBytes,
                  dv3000_takeChannelBytes(packet.data(), c.length, out.data(), c.room))
            << c.why;
        EXPECT_EQ(0xEE, out[c.room]) << c.why << ": wrote past the room";
        if (c.expectedBytes > 0) {
            EXPECT_EQ(0x16, out[0]) << c.why << ": AMBE bytes start at offset 6";
        }
        if (c.expectedMessage != nullptr) {
            EXPECT_EQ(1u, log.count(c.expectedMessage)) << c.why << "\n" << log.text();
        } else {
            EXPECT_EQ("", log.text()) << c.why;
        }
    }
}

// Eighteen bytes force a second, partly filled row. Its 14 unused byte positions must be padded so
// that the character column lines up with the row above.
TEST(ThumbDVHexDump, RowsOfSixteenWithPaddingAndCharacters) {
    Bytes bytes;
    for (int i = 0; i < 18; ++i) {
        bytes.push_back(static_cast<uint8_t>(0x3F + i));
    }
    // This replaces 0x40, which would print as @, so the expected row shows a dot in that place
    // while the hex column still gives 0A.
    bytes[1] = 0x0A; // not printable
    LogCapture log;
    thumbDV_hexDump("Serial data", bytes.data(), bytes.size());
    const std::string expected =
        "Serial data\n"
        "0000:  3F 0A 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E    *?.ABCDEFGHIJKLMN*\n"
        "0010:  4F 50                                              *OP*\n";
    // The whole text is compared, so the title line, the hexadecimal row offsets and the final
    // line break are checked along with the rows.
    EXPECT_EQ(expected, log.text());
}

} // namespace
