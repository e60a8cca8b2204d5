// Soft-decision header decoding: on the same received values the soft Viterbi decoder recovers
// headers that the hard-decision decoder loses (seeded Gaussian noise, many wrong but weak bits),
// agrees with it on clean input, and the CRC still rejects what cannot be decoded.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/header_soft.h"

using namespace codec_support;

namespace {

int codedBit(const uint8_t *coded83, size_t j) {
    return (coded83[j >> 3] >> (j & 7)) & 1;
}

// Received values of a sealed header: +1 for a 1, -1 for a 0, then `shape` applied.
enum class Shape { Clean, Noise, WeakWrongEighth, StrongWrongThird, Zero };

std::vector<float> received(const uint8_t *header41, Shape shape) {
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    dstar_encodeHeader(header41, coded);
    std::vector<float> soft(DSTAR_CODED_HEADER_BITS);
    Noise noise(1);
    for (size_t j = 0; j < soft.size(); ++j) {
        const float level = codedBit(coded, j) ? 1.0f : -1.0f;
        switch (shape) {
        case Shape::Clean:
            soft[j] = level;
            break;
        case Shape::Noise: // deviation 0.6: about 5 % of the signs wrong
            soft[j] = level + static_cast<float>(0.6 * noise.gaussian());
            break;
        case Shape::WeakWrongEighth:
            soft[j] = j % 8 == 3 ? -0.05f * level : level;
            break;
        case Shape::StrongWrongThird:
            soft[j] = j % 3 == 1 ? -level : level;
            break;
        case Shape::Zero:
            soft[j] = 0.0f;
            break;
        }
    }
    return soft;
}

// The hard-decision decoder on the signs of the same values (positive is 1).
int decodeHard(const std::vector<float> &soft, uint8_t *out41) {
    uint8_t coded[DSTAR_CODED_HEADER_BYTES] = {};
    for (size_t j = 0; j < soft.size(); ++j) {
        if (soft[j] > 0.0f)
            coded[j >> 3] = static_cast<uint8_t>(coded[j >> 3] | (1u << (j & 7)));
    }
    return dstar_decodeHeader(coded, out41);
}

TEST(HeaderSoft, CorrectsWhatHardDecisionsCannot) {
    const DStarTxHeader tx = txHeader(Station{});
    // clang-format off
    const struct {
        Shape shape;
        int hard, soft; // DStarResult: 0 DSTAR_OK, -4 DSTAR_ERR_MISMATCH
        const char *why;
    } cases[] = {
        {Shape::Clean,             0,  0, "clean values: both decode"},
        {Shape::Noise,            -4,  0, "seeded Gaussian noise: the weights find the header"},
        {Shape::WeakWrongEighth,  -4,  0, "every eighth bit wrong but weak: only soft copes"},
        {Shape::StrongWrongThird, -4, -4, "a third of the bits wrong with full weight: the CRC "
                                          "rejects both"},
        {Shape::Zero,             -4, -4, "no information at all: the guesses fail the CRC"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<float> soft = received(tx.sealedHeader, c.shape);
        uint8_t hard[DSTAR_HEADER_BYTES], decoded[DSTAR_HEADER_BYTES];
        EXPECT_EQ(c.hard, decodeHard(soft, hard)) << c.why;
        EXPECT_EQ(c.soft, dstar_decodeHeaderSoft(soft.data(), decoded)) << c.why;
        if (c.soft == 0) {
            EXPECT_EQ(0, std::memcmp(decoded, tx.sealedHeader, DSTAR_HEADER_BYTES)) << c.why;
        }
    }
}

TEST(HeaderSoft, AgreesWithHardDecodingOnCleanHeaders) {
    Noise random(99);
    for (int round = 0; round < 50; ++round) {
        uint8_t header[DSTAR_HEADER_BYTES];
        for (size_t i = 0; i < DSTAR_HEADER_DATA_BYTES; ++i)
            header[i] = static_cast<uint8_t>(random.uniform() * 256.0);
        ASSERT_EQ(0, dstar_sealHeader(header, header));
        // Values of varying strength: only the signs carry the bits.
        std::vector<float> soft = received(header, Shape::Clean);
        for (float &v : soft)
            v *= static_cast<float>(0.1 + random.uniform());
        uint8_t hard[DSTAR_HEADER_BYTES], decoded[DSTAR_HEADER_BYTES];
        ASSERT_EQ(0, decodeHard(soft, hard)) << "round " << round;
        ASSERT_EQ(0, dstar_decodeHeaderSoft(soft.data(), decoded)) << "round " << round;
        EXPECT_EQ(0, std::memcmp(hard, decoded, sizeof decoded)) << "round " << round;
        EXPECT_EQ(0, std::memcmp(header, decoded, sizeof decoded)) << "round " << round;
    }
}

TEST(HeaderSoft, MissingArguments) {
    float soft[DSTAR_CODED_HEADER_BITS] = {};
    uint8_t out[DSTAR_HEADER_BYTES];
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_decodeHeaderSoft(nullptr, out));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_decodeHeaderSoft(soft, nullptr));
}

} // namespace
