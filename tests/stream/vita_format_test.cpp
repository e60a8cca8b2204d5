// VITA-49 audio packet format: acceptance of received datagrams, payload length, transmitted
// headers (golden bytes), output packet counters.
#include "waveform/stream/vita_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/stream/stream_test_support.h"

namespace {

// Checks the packet format functions against bytes written out by hand. Received datagrams start
// as a valid packet, get one change and must yield a particular verdict; transmitted headers are
// compared with golden bytes and then field by field. Further tests cover the payload length
// derived from a header word, the byte order helpers and the per-stream output counts. The support
// helpers read and write the bytes in most checks, so expectations do not lean on the code under
// test.
const uint32_t kRx = 0x84000001;
const uint32_t kTx = 0x84000002;
// Both sets carry the same ids and differ in the last flag alone, so a drop with kUnregistered
// comes from that flag and not from the id.
const VitaInputStreams kRegistered = {kRx, kTx, true};
const VitaInputStreams kUnregistered = {kRx, kTx, false};

// One change to an otherwise valid packet.
struct AcceptCase {
    const char *why;
    // Edits must go into the byte vector: the packet has already been serialized, so a change to p
    // would have no effect on the datagram.
    void (*change)(TestPacket &p, std::vector<uint8_t> &bytes); // after the bytes are made
    // Handed to vita_acceptDatagram as the context for vita_matchInputStreams.
    const VitaInputStreams *streams;
    VitaVerdict expected;
};

void none(TestPacket &, std::vector<uint8_t> &) {}
void putPayloadWord(std::vector<uint8_t> &bytes, size_t word, uint32_t value) {
    // The payload begins after 28 header bytes. Word 255 lands at 28 + 1020 = 1048, the last four
    // bytes of a 1052-byte packet. Even words are left samples and odd ones right, so word 3 is
    // the right sample of the second pair.
    testPutBe32(&bytes[28 + word * 4], value);
}

// clang-format off
const AcceptCase kAcceptCases[] = {
    {"a valid receive-input packet", none, &kRegistered, VITA_ACCEPTED},
    {"a valid transmit-input packet",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[4], kTx); }, &kRegistered, VITA_ACCEPTED},
    {"packet count 9 does not matter",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18690107); }, &kRegistered, VITA_ACCEPTED},
    {"before registration no stream id matches", none, &kUnregistered, VITA_DROP_STREAM},
    {"a stream id that is not an input stream",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[4], 0x84000003); }, &kRegistered, VITA_DROP_STREAM},
    {"27 bytes",
     [](TestPacket &, std::vector<uint8_t> &b) { b.resize(27); }, &kRegistered, VITA_DROP_SHORT_OR_OUI},
    {"28 bytes with a valid start fails on the length",
     [](TestPacket &, std::vector<uint8_t> &b) { b.resize(28); }, &kRegistered, VITA_DROP_LENGTH},
    {"empty datagram",
     [](TestPacket &, std::vector<uint8_t> &b) { b.clear(); }, &kRegistered, VITA_DROP_SHORT_OR_OUI},
    {"OUI word other than 0x00001C2D",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[8], 0x00001C2E); }, &kRegistered, VITA_DROP_SHORT_OR_OUI},
    {"OUI word with a reserved bit set",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[8], 0x01001C2D); }, &kRegistered, VITA_DROP_SHORT_OR_OUI},
    {"1056 bytes: one word too long although the header's payload length allows it",
     [](TestPacket &, std::vector<uint8_t> &b) { b.resize(1056, 0); }, &kRegistered, VITA_DROP_LENGTH},
    {"1051 bytes",
     [](TestPacket &, std::vector<uint8_t> &b) { b.resize(1051); }, &kRegistered, VITA_DROP_LENGTH},
    {"trailer bit set",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x1C600107); }, &kRegistered, VITA_DROP_HEADER},
    {"class id absent",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x10600107); }, &kRegistered, VITA_DROP_HEADER},
    {"packet type 0 (no stream id)",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x08600107); }, &kRegistered, VITA_DROP_HEADER},
    {"reserved bit 24 set",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x19600107); }, &kRegistered, VITA_DROP_HEADER},
    {"TSI 2 (GPS)",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18A00107); }, &kRegistered, VITA_DROP_HEADER},
    {"TSI 0",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18200107); }, &kRegistered, VITA_DROP_HEADER},
    {"TSF 1 (sample count)",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18500107); }, &kRegistered, VITA_DROP_HEADER},
    {"TSF 3 (free running)",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18700107); }, &kRegistered, VITA_DROP_HEADER},
    {"size field 264",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[0], 0x18600108); }, &kRegistered, VITA_DROP_HEADER},
    {"packet class 0x03E4",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[12], 0x534C03E4); }, &kRegistered, VITA_DROP_CLASS},
    {"packet class 0x0000",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[12], 0x534C0000); }, &kRegistered, VITA_DROP_CLASS},
    {"information class 0x534D",
     [](TestPacket &, std::vector<uint8_t> &b) { testPutBe32(&b[12], 0x534D03E3); }, &kRegistered, VITA_DROP_CLASS},
    {"one NaN word drops the packet whole",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 77, 0x7FC00000); }, &kRegistered, VITA_DROP_PAYLOAD},
    {"a negative NaN in the last word",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 255, 0xFFC00001); }, &kRegistered, VITA_DROP_PAYLOAD},
    {"+infinity in the first word",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 0, 0x7F800000); }, &kRegistered, VITA_DROP_PAYLOAD},
    {"-infinity in a right sample",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 3, 0xFF800000); }, &kRegistered, VITA_DROP_PAYLOAD},
    {"a denormal is accepted",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 10, 0x00000001); }, &kRegistered, VITA_ACCEPTED},
    {"zero and negative zero are accepted",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 10, 0); putPayloadWord(b, 11, 0x80000000); }, &kRegistered, VITA_ACCEPTED},
    {"the largest finite float is accepted",
     [](TestPacket &, std::vector<uint8_t> &b) { putPayloadWord(b, 12, 0x7F7FFFFF); }, &kRegistered, VITA_ACCEPTED},
};
// clang-format on

TEST(VitaAccept, AppliesTheTestsInOrder) {
    // Some cases break two rules at once and so pin the order: 27 bytes is also a wrong length,
    // yet the verdict is VITA_DROP_SHORT_OR_OUI, while 28 intact bytes pass that test and fail on
    // the length. The payload cases sit around the exponent of all ones: 0x7F7FFFFF is the last
    // finite word and 0x7F800000, one higher, is infinity.
    for (const AcceptCase &c : kAcceptCases) {
        TestPacket packet;
        // Built anew for each case, so changes do not add up.
        std::vector<uint8_t> bytes = testPacketBytes(packet);
        c.change(packet, bytes);
        EXPECT_EQ(
            vita_acceptDatagram(bytes.data(), bytes.size(), vita_matchInputStreams, c.streams),
            c.expected)
            << c.why;
    }
}

TEST(VitaAccept, MissingDatagramOrMatcherIsDropped) {
    std::vector<uint8_t> bytes = testPacketBytes(TestPacket{});
    // The length claims a full packet, so the verdict has to come from the null pointer and not
    // from a short size.
    EXPECT_EQ(vita_acceptDatagram(nullptr, 1052, vita_matchInputStreams, &kRegistered),
              VITA_DROP_SHORT_OR_OUI);
    // The datagram itself is valid here. Without a matcher, or with a matcher that has no stream
    // set, no id can match, and the result is a stream drop rather than an acceptance.
    EXPECT_EQ(vita_acceptDatagram(bytes.data(), bytes.size(), nullptr, nullptr), VITA_DROP_STREAM);
    EXPECT_EQ(vita_acceptDatagram(bytes.data(), bytes.size(), vita_matchInputStreams, nullptr),
              VITA_DROP_STREAM);
}

TEST(VitaPayloadBytes, FromTheHeaderWord) {
    // The expected value is (size field - header words - trailer word) * 4. For 0x10600107 the two
    // class id words are absent, which leaves 5 header words: (263 - 5) * 4 = 1032. With neither
    // timestamp, three words go: (263 - 4) * 4 = 1036.
    struct Case {
        uint32_t header;
        // Signed 32 bits: the largest size gives 262112, too big for 16 bits, and sizes below the
        // header's own length must come out as 0 instead of a negative number.
        int32_t bytes;
        const char *why;
    } cases[] = {
        {0x18600107, 1024, "audio: 263 words less 7 header words"},
        {0x186F0107, 1024, "the packet count does not matter"},
        {0x18600108, 1028, "one more word"},
        {0x1C600107, 1020, "a trailer takes a word"},
        {0x10600107, 1032, "no class id: only the header word"},
        {0x08600107, 1028, "type 0 has no stream id word"},
        {0x18000107, 1036, "no timestamps"},
        {0x18400107, 1032, "integer timestamp only"},
        {0x18100107, 1028, "fractional timestamp only"},
        {0x18600000, 0, "size 0 claims nothing (not negative)"},
        {0x18600006, 0, "size 6 is shorter than its own header"},
        {0x1860FFFF, 65535 * 4 - 28, "largest size"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vita_payloadBytes(c.header), c.bytes) << c.why;
}

TEST(VitaBuildHeader, GoldenBytes) {
    // 128 pairs, count 5, a quarter of a second after 2023-11-14 22:13:20 UTC.
    const uint8_t expected[28] = {
        0x18, 0x65, 0x01, 0x07, // type 1, C, TSI 1, TSF 2, count 5, 263 words
        0x84, 0x00, 0x00, 0x01, // stream id
        0x00, 0x00, 0x1C, 0x2D, // OUI
        0x53, 0x4C, 0x03, 0xE3, // information and packet class
        0x65, 0x53, 0xF1, 0x00, // 1700000000 s
        0x00, 0x00, 0x00, 0x3A, // 250000000000 ps, high word
        0x35, 0x29, 0x44, 0x00, // low word
    };
    uint8_t header[28];
    // 0xEE does not occur in the expected bytes, so a byte the builder forgets to write shows up
    // as a difference.
    memset(header, 0xEE, sizeof header);
    ASSERT_TRUE(vita_buildHeader(header, 128, 5, 0x84000001, 1700000000, 250000));
    EXPECT_EQ(memcmp(header, expected, sizeof header), 0);
}

TEST(VitaBuildHeader, Fields) {
    struct Case {
        // Inputs in the order of the builder's arguments, apart from the stream id, which is fixed
        // at 7.
        uint32_t pairs, count, seconds, microseconds;
        // word0 is the packed header word and word4 the integer seconds at byte 16. The carry
        // cases check both time fields: 10 s with 2500000 microseconds must give 12 s and
        // 500000000000 ps, keeping the fraction below one second.
        uint32_t word0, word4;
        uint64_t fractional;
        const char *why;
    } cases[] = {
        {128, 15, 10, 0, 0x186F0107, 10, 0, "count 15"},
        {128, 16, 10, 0, 0x18600107, 10, 0, "count wraps to 0 after 15 (4 bits)"},
        {128, 0x35, 10, 0, 0x18650107, 10, 0, "only the low 4 bits of the count"},
        {128, 0, 10, 250000, 0x18600107, 10, 250000000000ull, "quarter second"},
        {128, 0, 10, 999999, 0x18600107, 10, 999999000000ull, "last microsecond of the second"},
        {128, 0, 10, 1000000, 0x18600107, 11, 0, "a whole second of microseconds carries"},
        {128, 0, 10, 2500000, 0x18600107, 12, 500000000000ull, "more than one second carries"},
        {1, 0, 0, 1, 0x18600009, 0, 1000000ull, "one pair: 9 words"},
        {256, 0, 0, 0, 0x18600207, 0, 0, "256 pairs: 519 words"},
    };
    for (const Case &c : cases) {
        uint8_t header[28];
        // ASSERT, since header is not initialized and would hold no meaningful bytes after a
        // refusal.
        ASSERT_TRUE(vita_buildHeader(header, c.pairs, c.count, 7, c.seconds, c.microseconds))
            << c.why;
        EXPECT_EQ(testGetBe32(header), c.word0) << c.why;
        EXPECT_EQ(testGetBe32(header + 4), 7u) << c.why;
        EXPECT_EQ(testGetBe32(header + 16), c.word4) << c.why;
        uint64_t fractional =
            static_cast<uint64_t>(testGetBe32(header + 20)) << 32 | testGetBe32(header + 24);
        EXPECT_EQ(fractional, c.fractional) << c.why;
    }
}

TEST(VitaBuildHeader, RefusesPairCountsThatDoNotFit) {
    uint8_t header[28] = {};
    // Pairs must lie between 1 and 256; these are the values just outside, and 256 itself is
    // accepted in the Fields test.
    EXPECT_FALSE(vita_buildHeader(header, 0, 0, 1, 0, 0));
    EXPECT_FALSE(vita_buildHeader(header, 257, 0, 1, 0, 0));
    EXPECT_FALSE(vita_buildHeader(nullptr, 128, 0, 1, 0, 0));
    // Compared with the zeros the array started with, this shows that a refused call leaves the
    // caller's buffer as it was.
    const uint8_t zero[28] = {};
    EXPECT_EQ(memcmp(header, zero, sizeof header), 0) << "nothing written";
}

TEST(VitaByteOrder, HelpersAndInPlaceConversion) {
    uint8_t bytes[4];
    vita_writeBe32(bytes, 0x3F800000);
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(vita_readBe32(bytes), 0x3F800000u);

    float samples[4] = {1.0f, -2.0f, 0.5f, 0.0f};
    // The length counts 32-bit words, not pairs. The array afterwards holds network-order bytes
    // and must not be used as floats, so the results are read back byte by byte.
    vita_swapWordsToNetwork(samples, 4);
    const uint32_t expected[4] = {0x3F800000, 0xC0000000, 0x3F000000, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(vita_readBe32(reinterpret_cast<uint8_t *>(samples) + i * 4), expected[i]);
}

TEST(OutputPacketCounters, PerStreamFourBitCounts) {
    OutputPacketCounters counters;
    outputCounters_clear(&counters);
    // The streams are interleaved so that one shared counter would fail at the second step, where
    // the transmit stream must also begin at 0.
    struct Step {
        uint32_t stream, expected;
    } steps[] = {
        {kRx, 0}, {kTx, 0}, {kRx, 1}, {kRx, 2}, {kTx, 1}, {kRx, 3},
    };
    for (const Step &s : steps)
        EXPECT_EQ(outputCounters_next(&counters, s.stream), s.expected) << std::hex << s.stream;

    OutputPacketCounters wrap;
    outputCounters_clear(&wrap);
    // 33 packets pass the wrap twice: packets 17 and 33 carry 0 again.
    for (uint32_t i = 0; i < 33; i++)
        EXPECT_EQ(outputCounters_next(&wrap, 9), i % 16) << "packet " << i + 1;
}

TEST(OutputPacketCounters, SixtyFifthStreamReusesEntryIdMod64) {
    OutputPacketCounters counters;
    outputCounters_clear(&counters);
    for (uint32_t id = 100; id < 164; id++) { // 64 streams fill the table
        // Two calls per stream leave each next count at 2. The 0 expected below therefore proves
        // that the new stream does not inherit the replaced stream's count.
        outputCounters_next(&counters, id);
        outputCounters_next(&counters, id);
    }
    // 1000 mod 64 = 40, the entry of stream 140; the new stream starts at 0 there.
    EXPECT_EQ(outputCounters_next(&counters, 1000), 0u);
    EXPECT_EQ(outputCounters_next(&counters, 1000), 1u);
    // Entries fill in order of first use, so stream 140 is in entry 40 although 140 mod 64 is 12.
    // The modulo rule picks an entry only once the table is full.
    EXPECT_EQ(counters.entries[40].streamId, 1000u);
    // Stream 101 sits in entry 1, which the replacement did not touch, so it goes on with its
    // third count.
    EXPECT_EQ(outputCounters_next(&counters, 101), 2u) << "other streams keep their counts";
}

} // namespace
