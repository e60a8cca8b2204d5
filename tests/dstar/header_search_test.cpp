// Soft header search: finds the header behind a sync with a few wrong bits or behind a false sync
// that makes the exact-match decoder collect the wrong bits, never from the preamble alone, and
// only with a matching CRC.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/header_search.h"

using namespace codec_support;

namespace {

constexpr size_t PREAMBLE = 1200;
constexpr size_t SYNC_END = PREAMBLE + DSTAR_HEADER_SYNC_BITS; // first coded header bit
constexpr size_t HEADER_END = SYNC_END + DSTAR_CODED_HEADER_BITS;

const DStarTxHeader &tx() {
    static const DStarTxHeader header = txHeader(Station{}, PREAMBLE);
    return header;
}

// Preamble, header sync, coded header and two superframes of voice.
std::vector<uint8_t> stream() {
    return transmissionBits(tx(), 42, false);
}

struct Found {
    size_t count = 0;
    size_t bit = 0; // bits pushed when the (first) header was found
    bool right = false;
};

Found search(const std::vector<uint8_t> &bits) {
    static DStarHeaderSearch s;
    dstarHeaderSearch_reset(&s);
    Found f;
    for (size_t i = 0; i < bits.size(); ++i) {
        uint8_t header[DSTAR_HEADER_BYTES];
        if (!dstarHeaderSearch_push(&s, bits[i] ? 1.0f : -1.0f, header))
            continue;
        if (f.count++ == 0) {
            f.bit = i + 1;
            f.right = std::memcmp(header, tx().sealedHeader, DSTAR_HEADER_BYTES) == 0;
        }
    }
    return f;
}

// Radio headers the codec's own exact-sync search decodes from the same bits.
size_t decoderHeaders(const std::vector<uint8_t> &bits) {
    DStarCodec codec;
    initCodec(codec);
    return feedBits(codec, bits).headers(false).size();
}

TEST(HeaderSearch, FindsTheHeaderBehindASyncWithAFewWrongBits) {
    // clang-format off
    const struct {
        int bitSyncWrong, frameSyncWrong;
        bool searchFinds, decoderFinds;
        const char *why;
    } cases[] = {
        {0, 0, true,  true,  "clean sync"},
        {2, 0, true,  true,  "two wrong bit-sync bits: both accept"},
        {3, 0, true,  false, "three wrong bit-sync bits: only the search"},
        {0, 1, true,  false, "one wrong frame-sync bit: the exact match fails"},
        {1, 2, true,  false, "three wrong bits spread over both parts"},
        {0, 3, true,  false, "three wrong frame-sync bits"},
        {2, 2, false, false, "four wrong bits: not a candidate"},
        {0, 4, false, false, "four wrong frame-sync bits"},
        {4, 0, false, false, "four wrong bit-sync bits"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<uint8_t> bits = stream();
        for (int k = 0; k < c.bitSyncWrong; ++k)
            bits[PREAMBLE - 1 - 3 * k] ^= 1; // among the last 16 preamble bits
        for (int k = 0; k < c.frameSyncWrong; ++k)
            bits[PREAMBLE + 1 + 4 * k] ^= 1;
        const Found f = search(bits);
        EXPECT_EQ(c.searchFinds ? 1u : 0u, f.count) << c.why;
        if (c.searchFinds) {
            EXPECT_TRUE(f.right) << c.why;
            EXPECT_EQ(HEADER_END, f.bit) << c.why << ": found at the last coded header bit";
        }
        EXPECT_EQ(c.decoderFinds ? 1u : 0u, decoderHeaders(bits)) << c.why;
    }
}

// A copy of the sync 300 bits early makes the exact-match decoder collect 660 bits from there;
// it is still collecting when the real header starts, and so loses it.
TEST(HeaderSearch, AFalseSyncBeforeTheRealOneDoesNotHideIt) {
    std::vector<uint8_t> bits = stream();
    const size_t decoyEnd = SYNC_END - 300;
    std::memcpy(&bits[decoyEnd - DSTAR_HEADER_SYNC_BITS], DSTAR_HEADER_FRAME_SYNC,
                DSTAR_HEADER_SYNC_BITS);
    EXPECT_EQ(0u, decoderHeaders(bits)) << "the decoder is busy with the false sync";
    const Found f = search(bits);
    EXPECT_EQ(1u, f.count);
    EXPECT_TRUE(f.right);
    EXPECT_EQ(HEADER_END, f.bit);
}

TEST(HeaderSearch, PreambleAloneNeverMakesACandidate) {
    static DStarHeaderSearch s;
    for (int phase = 0; phase < 2; ++phase) {
        dstarHeaderSearch_reset(&s);
        for (int i = 0; i < 4800; ++i) {
            uint8_t header[DSTAR_HEADER_BYTES];
            EXPECT_FALSE(dstarHeaderSearch_push(&s, ((i + phase) & 1) ? -1.0f : 1.0f, header));
            ASSERT_EQ(0u, s.pending) << "bit " << i << ", phase " << phase;
        }
    }
}

TEST(HeaderSearch, TheCrcDecides) {
    std::vector<uint8_t> bits = stream();
    for (size_t i = SYNC_END; i < HEADER_END; i += 4)
        bits[i] ^= 1; // a quarter of the coded bits wrong
    EXPECT_EQ(0u, search(bits).count);
}

TEST(HeaderSearch, ResetForgetsPendingCandidates) {
    static DStarHeaderSearch s;
    dstarHeaderSearch_reset(&s);
    const std::vector<uint8_t> bits = stream();
    uint8_t header[DSTAR_HEADER_BYTES];
    for (size_t i = 0; i < SYNC_END + 100; ++i)
        dstarHeaderSearch_push(&s, bits[i] ? 1.0f : -1.0f, header);
    EXPECT_GT(s.pending, 0u) << "the sync made a candidate";
    dstarHeaderSearch_reset(&s);
    for (size_t i = SYNC_END + 100; i < bits.size(); ++i)
        EXPECT_FALSE(dstarHeaderSearch_push(&s, bits[i] ? 1.0f : -1.0f, header)) << "bit " << i;
    EXPECT_FALSE(dstarHeaderSearch_push(nullptr, 1.0f, header));
    EXPECT_FALSE(dstarHeaderSearch_push(&s, 1.0f, nullptr));
}

} // namespace
