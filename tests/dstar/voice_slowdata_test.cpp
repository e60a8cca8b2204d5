// Voice frame layout, end pattern, slow-data scrambling and blocks, the transmit schedule over a
// superframe, and the receive-side message and header decoders.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/slow_data.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"

using namespace codec_support;

namespace {

std::string bitString(const uint8_t *bits, size_t n) {
    std::string s;
    // Expects one bit per element, 0 or 1; other values would give characters that are not digits.
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('0' + bits[i]);
    return s;
}

TEST(VoiceFrame, LayoutIsLowestBitFirst) {
    // Bytes with a single bit at one end show the order: 0x01 becomes 10000000 and 0x80 becomes
    // 00000001.
    const uint8_t ambe[9] = {0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0};
    const uint8_t slow[3] = {0x03, 0x00, 0x80};
    uint8_t bits[96];
    ASSERT_EQ(0, dstar_buildVoiceFrameBits(ambe, slow, bits));
    EXPECT_EQ("10000000"
              "00000001",
              bitString(bits, 16));
    // AMBE byte 8 starts at bit 8 * 8 = 64, and its 0xF0 comes out as 00001111. The slow data
    // follows at bit 72.
    EXPECT_EQ("00001111", bitString(bits + 64, 8));
    EXPECT_EQ("11000000"
              "00000000"
              "00000001",
              bitString(bits + 72, 24));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_buildVoiceFrameBits(nullptr, slow, bits));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_buildVoiceFrameBits(ambe, slow, nullptr));
}

TEST(VoiceFrame, EndPatternAndSyncGolden) {
    uint8_t end[48];
    dstar_buildEndPattern(end);
    // 32 alternating bits, 15 pattern bits and a closing 0 make up the 48.
    EXPECT_EQ("10101010101010101010101010101010"
              "000100110101111"
              "0",
              bitString(end, 48));
    dstar_buildEndPattern(nullptr); // ignored
    EXPECT_EQ("101010101011010001101000", bitString(DSTAR_VOICE_FRAME_SYNC, 24));
}

TEST(SlowData, ScramblerGoldenAndSelfInverse) {
    // Scrambling zeros lays the mask itself open. The second call returns to zeros only because
    // the mask starts afresh for every three bytes; one that ran on from call to call would not
    // cancel.
    uint8_t half[3] = {0, 0, 0};
    dstar_scrambleSlowData(half);
    EXPECT_EQ(0x70, half[0]);
    EXPECT_EQ(0x4F, half[1]);
    EXPECT_EQ(0x93, half[2]);
    dstar_scrambleSlowData(half);
    EXPECT_EQ(0, half[0] | half[1] | half[2]);
    dstar_scrambleSlowData(nullptr);
}

TEST(SlowData, MessageAndHeaderBlocks) {
    const char message[] = "ABCDEFGHIJKLMNOPQRST";
    uint8_t first[3], second[3];
    ASSERT_EQ(0, dstar_slowDataMessageBlock(message, 3, first, second));
    dstar_scrambleSlowData(first);
    dstar_scrambleSlowData(second);
    // Block numbers start at 1 while the type byte counts from 0x40, so block 3 has 0x42. Its text
    // starts at character (3 - 1) * 5 = 10, the K, with two characters in the first half and three
    // in the second.
    EXPECT_EQ(0x42, first[0]);
    EXPECT_EQ("KLMNO", std::string(reinterpret_cast<char *>(first + 1), 2) +
                           std::string(reinterpret_cast<char *>(second), 3));
    EXPECT_EQ(DSTAR_ERR_RANGE, dstar_slowDataMessageBlock(message, 0, first, second));
    EXPECT_EQ(DSTAR_ERR_RANGE, dstar_slowDataMessageBlock(message, 5, first, second));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_slowDataMessageBlock(nullptr, 1, first, second));

    // 41 bytes fill eight blocks of five and leave one byte for block 8, so its count is 1, the
    // type byte 0x51 and the rest zeros. Each byte is 0xA0 plus its index: block 2 starts at byte
    // 10, 0xAA, and block 8 holds byte 40, 0xC8.
    uint8_t header[41];
    for (int i = 0; i < 41; ++i)
        header[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(0, dstar_slowDataHeaderBlock(header, 2, first, second));
    dstar_scrambleSlowData(first);
    dstar_scrambleSlowData(second);
    EXPECT_EQ(
        (std::vector<uint8_t>{0x55, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE}),
        (std::vector<uint8_t>{first[0], first[1], first[2], second[0], second[1], second[2]}));
    ASSERT_EQ(0, dstar_slowDataHeaderBlock(header, 8, first, second));
    dstar_scrambleSlowData(first);
    dstar_scrambleSlowData(second);
    EXPECT_EQ(
        (std::vector<uint8_t>{0x51, 0xC8, 0, 0, 0, 0}),
        (std::vector<uint8_t>{first[0], first[1], first[2], second[0], second[1], second[2]}));
    EXPECT_EQ(DSTAR_ERR_RANGE, dstar_slowDataHeaderBlock(header, 9, first, second));
    EXPECT_EQ(DSTAR_ERR_RANGE, dstar_slowDataHeaderBlock(header, -1, first, second));
}

// What frame k of superframe s carries, descrambled: "sync", "filler", "M<n>a"/"M<n>b" (message
// block n, first/second half) or "H<i>a"/"H<i>b".
std::string describe(const DStarTxHeader &tx, uint64_t frame) {
    uint8_t out[3];
    bool sync = false;
    EXPECT_EQ(0, dstar_txSlowData(frame, &tx, out, &sync));
    if (sync)
        return "sync";
    uint8_t plain[3];
    // Works on a copy, because the comparisons below need out in its scrambled form, as the block
    // builders return it.
    std::memcpy(plain, out, 3);
    dstar_scrambleSlowData(plain);
    // Tested before the blocks, or frame 18 of a header superframe would be named H8b and not
    // match the expected filler.
    if (plain[0] == 0 && plain[1] == 0 && plain[2] == 0)
        return "filler"; // also the second half of header block 8: four padding bytes
    // The first match wins. Second halves carry no type byte, so two message blocks with the same
    // last three characters would both be named after the lower one.
    for (int n = 1; n <= 4; ++n) {
        uint8_t a[3], b[3];
        dstar_slowDataMessageBlock(tx.message, n, a, b);
        if (!std::memcmp(out, a, 3))
            return std::string("M") + std::to_string(n) + "a";
        if (!std::memcmp(out, b, 3))
            return std::string("M") + std::to_string(n) + "b";
    }
    for (int i = 0; i <= 8; ++i) {
        uint8_t a[3], b[3];
        dstar_slowDataHeaderBlock(tx.sealedHeader, i, a, b);
        if (!std::memcmp(out, a, 3))
            return std::string("H") + std::to_string(i) + "a";
        if (!std::memcmp(out, b, 3))
            return std::string("H") + std::to_string(i) + "b";
    }
    return "?";
}

TEST(SlowData, TransmitScheduleOverThreeSuperframes) {
    const DStarTxHeader tx = txHeader(Station{});
    std::vector<std::string> expected;
    for (int s = 0; s < 3; ++s) {
        expected.push_back("sync");
        // Frames 1 and 2 form the first pair. For k = 5 and 6, (k - 1) / 2 is 2, which is message
        // block 3 or header block 2, since message blocks count from 1 and header blocks from 0.
        for (int k = 1; k <= 20; ++k) {
            const char half = k % 2 ? 'a' : 'b';
            if (s % 2 == 0 && k <= 8)
                expected.push_back(std::string("M") + std::to_string((k - 1) / 2 + 1) + half);
            else if (s % 2 == 1 && k <= 17)
                expected.push_back(std::string("H") + std::to_string((k - 1) / 2) + half);
            else
                expected.push_back("filler"); // frame 18 (H8b) is zero padding too
        }
    }
    std::vector<std::string> got;
    for (uint64_t f = 0; f < 63; ++f)
        got.push_back(describe(tx, f));
    EXPECT_EQ(expected, got);
    // Far into a long transmission the schedule still alternates.
    EXPECT_EQ("H0a", describe(tx, 21 * 1001 + 1));
    EXPECT_EQ("M1a", describe(tx, 21 * 1000 + 1));
    uint8_t out[3];
    bool sync;
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_txSlowData(0, nullptr, out, &sync));
    // The sync frame carries the voice frame sync in its slow-data bits.
    uint8_t bits[96];
    // Frame 42 is 2 * 21, the first of the third superframe.
    ASSERT_EQ(0, dstar_buildTxFrameBits(&tx, 42, DSTAR_NULL_AMBE, bits, &sync));
    EXPECT_TRUE(sync);
    EXPECT_EQ(0, std::memcmp(bits + 72, DSTAR_VOICE_FRAME_SYNC, 24));
}

// Builds a block as the decoder takes it, already descrambled. The text must have at least five
// characters, as exactly five are copied without looking for a terminator.
std::vector<uint8_t> messageBlock(int n, const char *five) {
    std::vector<uint8_t> b(6);
    b[0] = static_cast<uint8_t>(0x40 + n - 1);
    std::memcpy(b.data() + 1, five, 5);
    return b;
}

TEST(MessageDecoder, Sequences) {
    struct Push {
        // Stands for the superframe a block came from. A change of this number makes the decoder
        // drop the blocks collected so far and lifts the refusal that follows a mismatch.
        uint32_t generation;
        std::vector<uint8_t> block;
        int result;
        bool complete;
    };
    const struct {
        std::vector<Push> pushes;
        const char *why;
    } cases[] = {
        {{{1, messageBlock(1, "Hello"), 0, false},
          {1, messageBlock(2, " from"), 0, false},
          {1, messageBlock(3, " the "), 0, false},
          {1, messageBlock(4, "tests"), 0, true},
          {1, messageBlock(4, "tests"), 0, false}},
         "in order; reported once per generation"},
        {{{1, messageBlock(4, "tests"), 0, false},
          {1, messageBlock(2, " from"), 0, false},
          {1, messageBlock(2, " from"), 0, false},
          {1, messageBlock(3, " the "), 0, false},
          {1, messageBlock(1, "Hello"), 0, true}},
         "any order, an identical repeat is accepted"},
        {{{1, messageBlock(1, "Hello"), 0, false},
          {1, messageBlock(1, "Jello"), DSTAR_ERR_MISMATCH, false},
          {1, messageBlock(2, " from"), DSTAR_ERR_STATE, false},
          {2, messageBlock(1, "Hello"), 0, false},
          {2, messageBlock(2, " from"), 0, false},
          {2, messageBlock(3, " the "), 0, false},
          {2, messageBlock(4, "tests"), 0, true}},
         "a conflicting repeat blocks the rest of the superframe only"},
        {{{1, {0, 0, 0, 0, 0, 0}, DSTAR_ERR_CONTENT, false},
          {1, {0x55, 1, 2, 3, 4, 5}, DSTAR_ERR_CONTENT, false},
          {1, {0x44, 1, 2, 3, 4, 5}, DSTAR_ERR_CONTENT, false}},
         "filler and other blocks are not message blocks"},
        {{{1, messageBlock(1, "Hello"), 0, false},
          {1, messageBlock(2, " from"), 0, false},
          {1, messageBlock(3, " the "), 0, false},
          {2, messageBlock(4, "tests"), 0, false}},
         "a new generation forgets earlier blocks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DStarMessageDecoder d{};
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            const Push &p = c.pushes[i];
            char out[21] = {};
            // Starts as true so that every push, a refused one included, must write the flag.
            bool complete = true;
            EXPECT_EQ(p.result,
                      dstar_messageDecoderPush(&d, p.generation, p.block.data(), out, &complete))
                << "push " << i;
            EXPECT_EQ(p.complete, complete) << "push " << i;
            if (complete) {
                EXPECT_EQ("Hello from the tests", std::string(out, 20));
            }
        }
    }
}

TEST(HeaderDecoder, Sequences) {
    const DStarTxHeader tx = txHeader(Station{});
    auto block = [&](int i) {
        uint8_t a[3], b[3];
        // The block builder returns scrambled halves, while the decoder wants the six plain bytes,
        // hence the two calls below.
        dstar_slowDataHeaderBlock(tx.sealedHeader, i, a, b);
        dstar_scrambleSlowData(a);
        dstar_scrambleSlowData(b);
        return std::vector<uint8_t>{a[0], a[1], a[2], b[0], b[1], b[2]};
    };
    // Header blocks carry a length but no number, so the decoder joins them in order of arrival.
    // Without block 3 there are 7 * 5 + 1 = 36 bytes and nothing is checked. With block 2 in its
    // place the count is 41 again, and the CRC is what finds the mistake. Block 7 twice gives 45
    // bytes, more than fit.
    const struct {
        std::vector<int> blocks; // -1: a filler block
        // DStarResult of the last block: -2 DSTAR_ERR_RANGE, -3 DSTAR_ERR_CONTENT,
        // -4 DSTAR_ERR_MISMATCH, -6 DSTAR_ERR_STATE
        int lastResult;
        int completions;
        const char *why;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 1, "complete superframe"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, -1, -1, 0, 1}, 0, 1, "after the report, ignored"},
        {{0, 1, 2, 4, 5, 6, 7, 8}, 0, 0, "one block lost: 36 bytes, nothing"},
        {{0, 1, 2, 2, 4, 5, 6, 7, 8}, -4, 0, "a repeated block shows as a CRC failure"},
        {{0, 1, 2, 2, 4, 5, 6, 7, 8, 0}, -6, 0, "after a failure, stuck"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 7}, -2, 0, "more than 41 bytes"},
        {{-1}, -3, 0, "filler is not a header block"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DStarHeaderDecoder d{};
        int result = 0;
        int completions = 0;
        for (int i : c.blocks) {
            const std::vector<uint8_t> b = i < 0 ? std::vector<uint8_t>(6, 0) : block(i);
            uint8_t out[39] = {};
            bool complete = false;
            // The generation stays at 7, so a whole row plays within one superframe.
            result = dstar_headerDecoderPush(&d, 7, b.data(), out, &complete);
            if (complete) {
                completions++;
                // The comparison covers the 39 header bytes, without the two CRC bytes that end
                // the sealed 41.
                EXPECT_EQ(0, std::memcmp(out, tx.header, 39));
            }
        }
        EXPECT_EQ(c.lastResult, result);
        EXPECT_EQ(c.completions, completions);
    }
    // A new generation starts afresh after a failure.
    DStarHeaderDecoder d{};
    uint8_t out[39];
    bool complete = false;
    // Repeats the run with the CRC failure, which leaves the decoder stuck for generation 7.
    for (int i : {0, 1, 2, 2, 4, 5, 6, 7, 8})
        dstar_headerDecoderPush(&d, 7, block(i).data(), out, &complete);
    for (int i = 0; i <= 8; ++i)
        dstar_headerDecoderPush(&d, 8, block(i).data(), out, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(-1, dstar_headerDecoderPush(nullptr, 8, block(0).data(), out, &complete));
}

} // namespace
