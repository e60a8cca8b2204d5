// Radio header coding: station field rules, header layout, CRC, FEC encode and Viterbi decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/header.h"

namespace {

// The result values are fixed (the service's error lines print them, callers compare them): the
// tests below use the names, these pin the numbers.
static_assert(DSTAR_OK == 0);
static_assert(DSTAR_ERR_ARGUMENT == -1);
static_assert(DSTAR_ERR_RANGE == -2);
static_assert(DSTAR_ERR_CONTENT == -3);
static_assert(DSTAR_ERR_MISMATCH == -4);
static_assert(DSTAR_ERR_SPACE == -5);
static_assert(DSTAR_ERR_STATE == -6);

// Header of a real transmission (the radio header of the fixture recording); the recording test
// checks that encoding it gives exactly the coded bits the other transmitter sent.
const char F1ZIL_HEADER[] = "\x00\x00\x00"
                            "F1ZIL  BF1ZIL  BCQCQCQ  F1NSR   ID51";

// The length is passed in because the header texts begin with zero bytes, where a strlen would
// stop at once. A length of 39 also leaves out the literal's terminating NUL.
std::vector<uint8_t> bytesOf(const char *text, size_t length) {
    return std::vector<uint8_t>(text, text + length);
}

// Bits are numbered from the least significant end of each byte: bit 10 is byte 1, mask 0x04. The
// coded header is packed in the same order, so `flip` and the reference decoder depend on this
// numbering too.
int bitAt(const uint8_t *bytes, size_t i) {
    return (bytes[i >> 3] >> (i & 7)) & 1;
}
// Being an XOR, a second flip of the same position undoes the first. The tests that draw random
// error positions can therefore end up with fewer errors than they draw.
void flip(uint8_t *bytes, size_t i) {
    bytes[i >> 3] = static_cast<uint8_t>(bytes[i >> 3] ^ (1u << (i & 7)));
}

// Turns a 39-byte body into the 41-byte header with its CRC; a shorter body would be read past its
// end. The check is an EXPECT because the ASSERT macros return without a value and so cannot be
// used in a function that returns one.
std::vector<uint8_t> sealed(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> h(DSTAR_HEADER_BYTES);
    EXPECT_EQ(dstar_sealHeader(body.data(), h.data()), 0);
    return h;
}

// ---- dstar_copyField ----------------------------------------------------------------------

struct CopyCase {
    // Counts the terminating NUL, so 9 leaves room for 8 characters.
    size_t capacity;
    const char *text;
    bool ok;
    // Contents expected after the call, on refusal as well: a refused text leaves an empty string,
    // not the old contents.
    const char *stored;
    const char *why;
};

TEST(DstarCopyField, CleansOrRefusesSettings) {
    // The literal with the inner 0x7F is split in two because a hex escape takes every hex digit
    // that follows: the B would otherwise become part of the escape.
    const CopyCase cases[] = {
        {9, "N0CALL", true, "N0CALL", "plain callsign"},
        {9, nullptr, true, "", "absent text stores an empty string"},
        {9, "ABC\x7F", true, "ABC", "0x7F becomes a space, then trailing spaces go"},
        {9,
         "A\x7F"
         "B",
         true, "A B", "inner 0x7F stays as a space"},
        {9, "  AB  ", true, "  AB", "leading spaces stay, trailing go"},
        {9, "      ", true, "", "only spaces become empty"},
        {9, "12345678", true, "12345678", "capacity - 1 characters fit"},
        {9, "123456789", false, "", "one more character does not fit"},
        {9, "12345678    ", true, "12345678", "trailing spaces are not stored, so need no room"},
        {9, "AB|C", false, "", "vertical bar refused"},
        {9, "AB\tC", false, "", "control character refused"},
        {9, "AB\x1F", false, "", "0x1F refused"},
        {9, "AB\x80", false, "", "0x80 refused"},
        {9, "caf\xC3\xA9", false, "", "non-ASCII refused"},
        {21, "12345678901234567890", true, "12345678901234567890", "largest capacity"},
        {1, "", true, "", "capacity 1 holds the empty string"},
        {1, "A", false, "", "capacity 1 holds no character"},
        {5, "~ !}", true, "~ !}", "printable punctuation kept"},
    };
    for (const CopyCase &c : cases) {
        char out[32];
        // The fill makes sure that an empty result was written by the call and was not there
        // before.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(dstar_copyField(out, c.capacity, c.text), c.ok) << c.why;
        EXPECT_STREQ(out, c.stored) << c.why;
    }
}

// 0 and 22 lie just outside the capacities 1 to 21 that the table above accepts. Unlike a refused
// text, a refused capacity must not even store the empty string, since the buffer size cannot be
// relied on.
TEST(DstarCopyField, RefusesBadCapacityAndDestination) {
    char out[32] = "unchanged";
    EXPECT_FALSE(dstar_copyField(out, 0, "A"));
    EXPECT_FALSE(dstar_copyField(out, 22, "A"));
    EXPECT_STREQ(out, "unchanged") << "a refused capacity must not touch the buffer";
    EXPECT_FALSE(dstar_copyField(nullptr, 9, "A"));
}

// ---- dstar_normalizeStation --------------------------------------------------------------

struct StationCase {
    // A null pointer selects the default of an optional field, while an empty string is a value
    // that gets checked: a null URCALL becomes CQCQCQ, an empty one is a range error.
    const char *mycall, *suffix, *urcall, *rpt1, *rpt2, *message;
    int result; // DStarResult: 0 DSTAR_OK, -2 DSTAR_ERR_RANGE, -3 DSTAR_ERR_CONTENT
    const char *why;
};

// The last four rows each carry several faults with different result codes, so the code tells
// which field was checked first. With MYCALL "N0" and suffix "A B" the result is -2 from MYCALL;
// had the suffix come first, it would be -3.
TEST(DstarNormalizeStation, ChecksFieldsInOrder) {
    // One character more than the 20 a message may have.
    const char *msg21 = "123456789012345678901";
    const StationCase cases[] = {
        {"n0call", nullptr, nullptr, nullptr, nullptr, nullptr, 0, "lower case accepted"},
        {"NOCALL", nullptr, nullptr, nullptr, nullptr, nullptr, -3, "MYCALL without digit"},
        {"123", nullptr, nullptr, nullptr, nullptr, nullptr, -3, "MYCALL without letter"},
        {"N0", nullptr, nullptr, nullptr, nullptr, nullptr, -2, "MYCALL too short"},
        {"N0C", nullptr, nullptr, nullptr, nullptr, nullptr, 0, "MYCALL of 3"},
        {"N0CALLXYZ", nullptr, nullptr, nullptr, nullptr, nullptr, -2, "MYCALL of 9"},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr, -2, "empty MYCALL"},
        {"N0 CALL", nullptr, nullptr, nullptr, nullptr, nullptr, -3, "inner space in MYCALL"},
        {"N0-CAL", nullptr, nullptr, nullptr, nullptr, nullptr, -3, "dash in MYCALL"},
        {"N0CALL  ", "    ", "CQCQCQ  ", "DIRECT  ", "DIRECT  ", "                    ", 0,
         "padded fields pass again"},
        {"N0CALL", "ABCDE", nullptr, nullptr, nullptr, nullptr, -2, "suffix of 5"},
        {"N0CALL", "A B", nullptr, nullptr, nullptr, nullptr, -3, "space in suffix"},
        {"N0CALL", "A/", nullptr, nullptr, nullptr, nullptr, -3, "slash in suffix"},
        {"N0CALL", nullptr, "/N0CALL", nullptr, nullptr, nullptr, 0, "URCALL may start with /"},
        {"N0CALL", nullptr, "N0/CALL", nullptr, nullptr, nullptr, -3, "inner / in URCALL"},
        {"N0CALL", nullptr, "/", nullptr, nullptr, nullptr, -3, "URCALL without letter or digit"},
        {"N0CALL", nullptr, "", nullptr, nullptr, nullptr, -2, "empty URCALL"},
        {"N0CALL", nullptr, "CQCQCQCQC", nullptr, nullptr, nullptr, -2, "URCALL of 9"},
        {"N0CALL", nullptr, nullptr, "/N0CALL", nullptr, nullptr, -3, "/ in RPT1"},
        {"N0CALL", nullptr, nullptr, "", nullptr, nullptr, -2, "empty RPT1"},
        {"N0CALL", nullptr, nullptr, nullptr, "N0CALL*B", nullptr, -3, "* in RPT2"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, msg21, -2, "message of 21"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, "a|b", -3, "vertical bar in message"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, "a\x7F", -3, "0x7F in message"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, "a\x01", -3, "control in message"},
        {"N0", "A B", nullptr, nullptr, nullptr, "a|b", -2, "MYCALL is checked first"},
        {"N0CALL", "A B", "", nullptr, nullptr, nullptr, -3, "suffix before URCALL"},
        {"N0CALL", nullptr, "N0/X", "", nullptr, nullptr, -3, "URCALL before RPT1"},
        {"N0CALL", nullptr, nullptr, nullptr, "A*", msg21, -3, "RPT2 before message"},
    };
    for (const StationCase &c : cases) {
        DStarStationFields out;
        memset(&out, 'x', sizeof out);
        // Snapshot of the filled struct: a failing call must leave all fields as they were,
        // including those that passed before the bad one was reached.
        const DStarStationFields before = out;
        EXPECT_EQ(
            dstar_normalizeStation(c.mycall, c.suffix, c.urcall, c.rpt1, c.rpt2, c.message, &out),
            c.result)
            << c.why;
        if (c.result != 0) {
            EXPECT_EQ(memcmp(&out, &before, sizeof out), 0) << c.why << ": out changed on failure";
        }
    }
}

TEST(DstarNormalizeStation, WritesPaddedUpperCaseFields) {
    DStarStationFields out;
    ASSERT_EQ(dstar_normalizeStation("n0call", nullptr, nullptr, nullptr, nullptr, nullptr, &out),
              0);
    EXPECT_STREQ(out.mycall, "N0CALL  ");
    EXPECT_STREQ(out.suffix, "    ");
    EXPECT_STREQ(out.urcall, "CQCQCQ  ");
    EXPECT_STREQ(out.rpt1, "DIRECT  ");
    EXPECT_STREQ(out.rpt2, "DIRECT  ");
    EXPECT_STREQ(out.message, "                    ");

    // The five callsign fields are the same as in the next call, which succeeds, so the refusal
    // can only come from the vertical bar in the message.
    ASSERT_EQ(dstar_normalizeStation("f1nsr", "id51", "/f1zil b", "f1zil  b", "f1zil  g",
                                     "Hello | no", &out),
              DSTAR_ERR_CONTENT);
    ASSERT_EQ(dstar_normalizeStation("f1nsr", "id51", "/f1zil b", "f1zil  b", "f1zil  g",
                                     "Hi there", &out),
              0);
    EXPECT_STREQ(out.mycall, "F1NSR   ");
    EXPECT_STREQ(out.suffix, "ID51");
    EXPECT_STREQ(out.urcall, "/F1ZIL B");
    EXPECT_STREQ(out.rpt1, "F1ZIL  B");
    EXPECT_STREQ(out.rpt2, "F1ZIL  G");
    EXPECT_STREQ(out.message, "Hi there            ") << "the message keeps its case";

    DStarStationFields again;
    ASSERT_EQ(dstar_normalizeStation(out.mycall, out.suffix, out.urcall, out.rpt1, out.rpt2,
                                     out.message, &again),
              0);
    EXPECT_EQ(memcmp(&out, &again, sizeof out), 0) << "normalised fields normalise to themselves";
}

TEST(DstarNormalizeStation, MissingArguments) {
    DStarStationFields out;
    // MYCALL is the one text field without a default, so a null there is a missing argument rather
    // than a request for one.
    EXPECT_EQ(dstar_normalizeStation(nullptr, "", "", "", "", "", &out), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(
        dstar_normalizeStation("N0CALL", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        DSTAR_ERR_ARGUMENT);
}

// ---- header layout and CRC -----------------------------------------------------------------

TEST(DstarLayoutHeader, FieldOrderAndRepeaterFlag) {
    struct Case {
        const char *rpt2;
        uint8_t flag1;
        const char *why;
    } cases[] = {
        {"DIRECT  ", 0x00, "direct, padded"},
        {"DIRECT", 0x00, "direct, unpadded as after codec init"},
        {"N0CALL B", 0x40, "repeater with module letter"},
        {"DIRECTX ", 0x40, "only DIRECT itself counts"},
        {" DIRECT ", 0x40, "leading space is not DIRECT"},
    };
    for (const Case &c : cases) {
        // Zeroing matters for the unpadded "DIRECT": the bytes after its terminator are zeros, and
        // the layout has to put spaces there, not copy them.
        DStarStationFields f = {};
        strcpy(f.mycall, "F1NSR   ");
        strcpy(f.suffix, "ID51");
        strcpy(f.urcall, "CQCQCQ  ");
        strcpy(f.rpt1, "F1ZIL  B");
        strcpy(f.rpt2, c.rpt2);
        uint8_t h[DSTAR_HEADER_DATA_BYTES];
        ASSERT_EQ(dstar_layoutHeader(&f, h), 0);
        EXPECT_EQ(h[0], c.flag1) << c.why;
        EXPECT_EQ(h[1], 0x00);
        EXPECT_EQ(h[2], 0x00);
        // Pads the expected RPT2 to its 8 columns, so that "DIRECT" and "DIRECT  " must give the
        // same header bytes.
        char rpt2[9] = {};
        snprintf(rpt2, sizeof rpt2, "%-8s", c.rpt2);
        // After the three flag bytes come RPT2, RPT1, URCALL, MYCALL and the suffix, 8 + 8 + 8 + 8
        // + 4 = 36 characters, which fills the 39 data bytes. The repeaters go out in the order
        // RPT2, RPT1, the reverse of the order in which the station fields are checked.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(h) + 3, 36),
                  std::string(rpt2) + "F1ZIL  BCQCQCQ  F1NSR   ID51")
            << c.why;
    }
    uint8_t h[DSTAR_HEADER_DATA_BYTES];
    EXPECT_EQ(dstar_layoutHeader(nullptr, h), DSTAR_ERR_ARGUMENT);
}

TEST(DstarCrc, KnownAnswers) {
    // Expected values computed independently (MSB-first CRC-CCITT over bit-reversed bytes, result
    // reversed and complemented); the F1ZIL headers carry these CRCs on air.
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t crc;
        const char *why;
    } cases[] = {
        {bytesOf("123456789", 9), 0x906E, "check value of the algorithm"},
        {{}, 0x0000, "empty input: complement of the initial register"},
        {{0x00}, 0xF078, "one zero byte"},
        {bytesOf("\x00\x00\x00"
                 "DIRECT  DIRECT  CQCQCQ  N0CALL  TEST",
                 39),
         0x42C0, "direct header"},
        {bytesOf("\x40\x00\x00"
                 "N0CALL BN0CALL GCQCQCQ  N0CALL      ",
                 39),
         0xAC2B, "repeater header"},
        {bytesOf(F1ZIL_HEADER, 39), 0xB091, "radio header of the recording"},
        {bytesOf("\x40\x00\x00"
                 "F1ZIL  GF1ZIL  BCQCQCQ  F1NSR   ID51",
                 39),
         0x9FE5, "slow-data header of the recording"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dstar_crc(c.bytes.data(), c.bytes.size()), c.crc) << c.why;
    // The length of 5 must be ignored here: the result is that of the empty input, with no read
    // through the null pointer.
    EXPECT_EQ(dstar_crc(nullptr, 5), 0x0000) << "absent buffer counts as empty";
}

TEST(DstarSealHeader, AppendsCrcLowByteFirstAndChecks) {
    const std::vector<uint8_t> body = bytesOf(F1ZIL_HEADER, 39);
    std::vector<uint8_t> h = sealed(body);
    // The CRC of this body is 0xB091, so its low byte 0x91 goes to byte 39 and its high byte 0xB0
    // to byte 40.
    EXPECT_EQ(h[39], 0x91);
    EXPECT_EQ(h[40], 0xB0);
    EXPECT_EQ(memcmp(h.data(), body.data(), 39), 0);

    uint8_t out[DSTAR_HEADER_DATA_BYTES] = {};
    EXPECT_EQ(dstar_checkHeader(h.data(), out), 0);
    EXPECT_EQ(memcmp(out, body.data(), 39), 0);

    struct Case {
        size_t byte;
        uint8_t mask;
        const char *why;
    } corruptions[] = {
        {0, 0x40, "flag bit"}, {20, 0x01, "callsign bit"}, {38, 0x80, "last data bit"},
        {39, 0x01, "CRC low"}, {40, 0x80, "CRC high"},
    };
    for (const auto &c : corruptions) {
        std::vector<uint8_t> bad = h;
        bad[c.byte] ^= c.mask;
        uint8_t untouched[DSTAR_HEADER_DATA_BYTES];
        // 0xAA differs from byte 0 of the headers used here, which is 0x00, or 0x40 in the flag
        // bit case, so a look at byte 0 is enough to show that data was copied out before the CRC
        // was checked.
        memset(untouched, 0xAA, sizeof untouched);
        EXPECT_EQ(dstar_checkHeader(bad.data(), untouched), DSTAR_ERR_MISMATCH) << c.why;
        EXPECT_EQ(untouched[0], 0xAA) << c.why << ": out written on a CRC failure";
    }
    std::vector<uint8_t> swapped = h;
    std::swap(swapped[39], swapped[40]);
    EXPECT_EQ(dstar_checkHeader(swapped.data(), out), DSTAR_ERR_MISMATCH) << "CRC byte order";

    EXPECT_EQ(dstar_sealHeader(nullptr, h.data()), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_sealHeader(body.data(), nullptr), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_checkHeader(nullptr, out), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_checkHeader(h.data(), nullptr), DSTAR_ERR_ARGUMENT);
}

// ---- FEC -------------------------------------------------------------------------------------

// With all header bits 0 the code and the interleaver produce zeros, so the coded header is the
// scrambling sequence itself; here generated from x^7 + x^4 + 1 as a Fibonacci register.
TEST(DstarHeaderFec, ScramblerSequence) {
    uint8_t zero[DSTAR_HEADER_BYTES] = {};
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(zero, coded), 0);
    std::string first;
    for (size_t j = 0; j < 16; ++j)
        first += static_cast<char>('0' + bitAt(coded, j));
    EXPECT_EQ(first, "0000111011110010");
    // The register starts with all ones. The first four outputs are 1 ^ 1 = 0; at bit 4 the first
    // of these zeros has reached taps[3] while taps[6] still holds a one, which gives the first 1
    // of the sequence.
    int taps[7] = {1, 1, 1, 1, 1, 1, 1}; // taps[d] = output d + 1 bits ago
    for (size_t j = 0; j < DSTAR_CODED_HEADER_BITS; ++j) {
        const int s = taps[3] ^ taps[6]; // x^4 and x^7
        ASSERT_EQ(bitAt(coded, j), s) << "scrambler bit " << j;
        // Shifts from the far end down so that each value is moved on before it is overwritten;
        // going upwards would copy taps[0] into all places.
        for (int d = 6; d > 0; --d)
            taps[d] = taps[d - 1];
        taps[0] = s;
    }
    // 660 coded bits fill 82 bytes and 4 bits of the last one.
    EXPECT_EQ(coded[82] >> 4, 0) << "the 4 unused bits of the last byte stay 0";
}

// One input bit set: the convolutional code turns it into coded bits 2i, 2i+1, 2i+2, 2i+4, 2i+5
// (generators 111 and 101), which the interleaver places column by column: coded bit k lands in
// column k mod 24, row k div 24, with columns 0 ... 11 holding 28 bits and 12 ... 23 holding 27.
TEST(DstarHeaderFec, ImpulseResponseThroughCodeAndInterleaver) {
    // Gives the place in the coded header of coded bit k. Bit 1 is column 1, row 0 and goes to 28;
    // bit 24 is column 0, row 1 and goes to 1; bit 13 goes to 12 * 28 + 27 = 363. The long columns
    // come from 660 = 27 * 24 + 12.
    auto position = [](size_t k) {
        const size_t column = k % 24;
        const size_t row = k / 24;
        const size_t before = column <= 12 ? column * 28 : 12 * 28 + (column - 12) * 27;
        return before + row;
    };
    uint8_t zero[DSTAR_HEADER_BYTES] = {};
    // The coded zero header is the scrambling alone. Comparing each impulse with it cancels the
    // scrambling and leaves just the bits that the one input bit changed.
    uint8_t base[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(zero, base), 0);
    // For the last input bit, 327, the highest affected coded bit is 2 * 327 + 5 = 659, the very
    // last one. This works because two more steps follow the 328 header bits: 330 steps of two
    // bits make 660.
    for (size_t i = 0; i < DSTAR_HEADER_BYTES * 8; ++i) {
        uint8_t impulse[DSTAR_HEADER_BYTES] = {};
        flip(impulse, i);
        uint8_t coded[DSTAR_CODED_HEADER_BYTES];
        ASSERT_EQ(dstar_encodeHeader(impulse, coded), 0);
        std::vector<size_t> expected;
        // Coded bit 2i + 3 is absent because the generator 101 has a zero in the middle. Input bit
        // 0 changes coded bits 0, 1, 2, 4 and 5, which are found at 0, 28, 56, 112 and 140.
        for (size_t k : {2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 4, 2 * i + 5})
            expected.push_back(position(k));
        // The interleaver does not keep the order of the coded bits, while the differences below
        // are collected in rising order.
        std::sort(expected.begin(), expected.end());
        std::vector<size_t> got;
        for (size_t j = 0; j < DSTAR_CODED_HEADER_BITS; ++j)
            if (bitAt(coded, j) != bitAt(base, j))
                got.push_back(j);
        ASSERT_EQ(got, expected) << "input bit " << i;
    }
}

TEST(DstarHeaderFec, RandomHeadersRoundTrip) {
    std::mt19937 rng(20261220);
    for (int n = 0; n < 300; ++n) {
        std::vector<uint8_t> body(39);
        for (uint8_t &b : body)
            b = static_cast<uint8_t>(rng());
        // Sealing gives the random body a matching CRC, without which the decoder would report a
        // mismatch even for a perfect decode.
        const std::vector<uint8_t> h = sealed(body);
        uint8_t coded[DSTAR_CODED_HEADER_BYTES];
        uint8_t decoded[DSTAR_HEADER_BYTES];
        ASSERT_EQ(dstar_encodeHeader(h.data(), coded), 0);
        ASSERT_EQ(dstar_decodeHeader(coded, decoded), 0) << "header " << n;
        ASSERT_EQ(memcmp(decoded, h.data(), sizeof decoded), 0) << "header " << n;
    }
}

TEST(DstarHeaderFec, CorrectsIsolatedBitErrors) {
    const std::vector<uint8_t> h = sealed(bytesOf(F1ZIL_HEADER, 39));
    uint8_t clean[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(h.data(), clean), 0);
    // True only when the CRC matches and all 41 bytes are right, so a wrong header that happens to
    // pass the CRC still counts as a failure. Each call starts from a fresh copy of the clean
    // bits, so errors do not pile up between calls.
    auto decodesWith = [&](const std::vector<size_t> &errors) {
        uint8_t coded[DSTAR_CODED_HEADER_BYTES];
        memcpy(coded, clean, sizeof coded);
        for (size_t e : errors)
            flip(coded, e);
        uint8_t decoded[DSTAR_HEADER_BYTES];
        return dstar_decodeHeader(coded, decoded) == 0 &&
               memcmp(decoded, h.data(), sizeof decoded) == 0;
    };
    // Every single error position, including the first and last coded bit and the short columns.
    for (size_t e = 0; e < DSTAR_CODED_HEADER_BITS; ++e)
        ASSERT_TRUE(decodesWith({e})) << "single error at bit " << e;
    // Any two errors are within the correcting power of the code (free distance 5).
    for (size_t e = 0; e + 1 < DSTAR_CODED_HEADER_BITS; ++e)
        ASSERT_TRUE(decodesWith({e, e + 1})) << "adjacent errors at bits " << e;
    // The seed is fixed, so a failing pair can be reproduced. When both draws give the same
    // position the flips cancel and the clean header is decoded.
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        const size_t a = rng() % DSTAR_CODED_HEADER_BITS;
        const size_t b = rng() % DSTAR_CODED_HEADER_BITS;
        ASSERT_TRUE(decodesWith({a, b})) << "errors at bits " << a << " and " << b;
    }
    // 22 errors are far more than the two that can be corrected wherever they fall, but here they
    // end up well apart in the code: received bits 0, 30 and 60 are coded bits 0, 49 and 98. Each
    // error is then corrected on its own.
    struct Spread {
        size_t first, step;
        const char *why;
    } spreads[] = {
        {0, 30, "every 30th bit from 0 (22 errors)"},
        {29, 30, "every 30th bit from 29"},
        {15, 30, "every 30th bit from 15"},
    };
    for (const Spread &s : spreads) {
        std::vector<size_t> errors;
        for (size_t e = s.first; e < DSTAR_CODED_HEADER_BITS; e += s.step)
            errors.push_back(e);
        EXPECT_TRUE(decodesWith(errors)) << s.why;
    }
}

TEST(DstarHeaderFec, ReportsCrcMismatchWithDecodedBytes) {
    std::vector<uint8_t> h = sealed(bytesOf(F1ZIL_HEADER, 39));
    // Byte 27 is the first character of MYCALL, after 3 flag bytes and three fields of 8.
    h[27] = 'X'; // MYCALL changed after sealing: the code is intact, the CRC is not
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(h.data(), coded), 0);
    // One wrong coded bit on top shows that the error correction still runs and repairs it, and
    // that the mismatch comes from the CRC alone. Unlike dstar_checkHeader, the decoder fills its
    // output on a mismatch.
    flip(coded, 100);
    uint8_t decoded[DSTAR_HEADER_BYTES];
    EXPECT_EQ(dstar_decodeHeader(coded, decoded), DSTAR_ERR_MISMATCH);
    EXPECT_EQ(memcmp(decoded, h.data(), sizeof decoded), 0) << "out holds the decoded bytes";

    // Far too many errors: a burst over a whole region of the deinterleaved code.
    uint8_t burst[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(sealed(bytesOf(F1ZIL_HEADER, 39)).data(), burst), 0);
    // Flips 100 bits that become neighbours once deinterleaved: received bits 0, 28, 56 and so on
    // up to 196 are coded bits 0 to 7, all of them wrong. Such a run is beyond what the code can
    // correct.
    for (size_t j = 0; j < 200; j += 2)
        flip(burst, j);
    EXPECT_EQ(dstar_decodeHeader(burst, decoded), DSTAR_ERR_MISMATCH);

    EXPECT_EQ(dstar_decodeHeader(nullptr, decoded), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_decodeHeader(coded, nullptr), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_encodeHeader(nullptr, coded), DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_encodeHeader(h.data(), nullptr), DSTAR_ERR_ARGUMENT);
}

// A second decoder written from the description alone, in pull form: each state takes the better
// of its two predecessors, the lower-numbered one on a tie. On heavily corrupted input, where many
// paths tie, the decoded bytes and the result must still agree exactly.
int referenceDecode(const uint8_t *coded83, uint8_t *out41) {
    auto position = [](size_t k) {
        const size_t column = k % 24;
        const size_t before = column <= 12 ? column * 28 : 12 * 28 + (column - 12) * 27;
        return before + k / 24;
    };
    // Same sequence as in the scrambler test, with the register held in one integer: bit 0 is the
    // latest output, and bits 3 and 6 are the outputs 4 and 7 bits ago.
    int lfsr = 0x7F;
    std::vector<int> scramble(660);
    for (int &b : scramble) {
        b = ((lfsr >> 3) ^ (lfsr >> 6)) & 1;
        lfsr = ((lfsr << 1) | b) & 0x7F;
    }
    // Undoes interleaving and scrambling in one pass. The scrambling runs over the bits in
    // transmitted order, so it is looked up at position(k) and not at k.
    std::vector<int> c(660);
    for (size_t k = 0; k < 660; ++k)
        c[k] = bitAt(coded83, position(k)) ^ scramble[position(k)];
    // Marks a state that no path has reached yet. Such a state has to be skipped below: adding a
    // bit error to this value would wrap it round to a tiny metric, and the impossible path would
    // win.
    const uint64_t INF = UINT64_MAX;
    // Only state 0 is open at the start, because the encoder begins with an empty register.
    uint64_t metric[4] = {0, INF, INF, INF};
    // For each step and state, the predecessor that won; the path is read back from this table at
    // the end.
    std::vector<std::array<int, 4>> from(330);
    for (size_t t = 0; t < 330; ++t) {
        uint64_t next[4];
        for (int to = 0; to < 4; ++to) {
            // A state holds the last two input bits, the newest in bit 0. The input that led into
            // a state is therefore its bit 0, and the older bit of the predecessor has been
            // shifted out.
            const int u = to & 1;
            uint64_t best = INF;
            // The shifted-out bit may have been 0 or 1, hence two predecessors: state 3 is reached
            // from 1 and from 3. The lower one is tried first, which the tie rule below depends
            // on.
            for (int p : {to >> 1, (to >> 1) | 2}) {
                if (metric[p] == INF)
                    continue;
                // The generators 111 and 101. A single 1 from state 0 gives the pairs 11, 10, 11,
                // which are the coded bits 0, 1, 2, 4 and 5 of the impulse test.
                const int e0 = u ^ (p & 1) ^ (p >> 1);
                const int e1 = u ^ (p >> 1);
                const uint64_t m = metric[p] + (e0 != c[2 * t]) + (e1 != c[2 * t + 1]);
                // Strictly less, so on a tie the predecessor tried first stays. With "less or
                // equal" the higher one would win, and the bytes could differ from the tested
                // decoder wherever paths tie.
                if (m < best) {
                    best = m;
                    from[t][to] = p;
                }
            }
            next[to] = best;
        }
        // Replaced only after all four states are done, since each of them reads the metrics of
        // the previous step.
        memcpy(metric, next, sizeof metric);
    }
    memset(out41, 0, 41);
    // The two steps after the header bits feed zeros and bring the encoder back to state 0, so the
    // path is traced from there, whichever state has the best metric.
    int state = 0;
    for (size_t t = 330; t-- > 0;) {
        // At this point `state` is the one after step t, and its bit 0 is input bit t. Steps 328
        // and 329 are the closing zeros and have no place in the 41 bytes.
        if (t < 328 && (state & 1))
            out41[t / 8] = static_cast<uint8_t>(out41[t / 8] | (1 << (t % 8)));
        state = from[t][state];
    }
    // The CRC comes from the library under test, so this decoder is an independent check of the
    // error correction only; the CRC has its own known answers above.
    const uint16_t crc = dstar_crc(out41, 39);
    return (out41[39] == (crc & 0xFF) && out41[40] == (crc >> 8)) ? 0 : DSTAR_ERR_MISMATCH;
}

TEST(DstarHeaderFec, MatchesReferenceDecoderOnNoisyInput) {
    const std::vector<uint8_t> h = sealed(bytesOf(F1ZIL_HEADER, 39));
    uint8_t clean[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(h.data(), clean), 0);
    std::mt19937 rng(31337);
    int agreedOk = 0;
    for (int n = 0; n < 600; ++n) {
        uint8_t coded[DSTAR_CODED_HEADER_BYTES];
        memcpy(coded, clean, sizeof coded);
        // Between 3 and 82 flips, so the run goes from headers that are easily corrected to
        // hopeless ones. Positions drawn twice cancel.
        const int errors = 3 + n % 80;
        for (int e = 0; e < errors; ++e)
            flip(coded, rng() % DSTAR_CODED_HEADER_BITS);
        uint8_t got[DSTAR_HEADER_BYTES];
        uint8_t want[DSTAR_HEADER_BYTES];
        const int result = dstar_decodeHeader(coded, got);
        // This call also fills `want`, which the next line compares.
        ASSERT_EQ(result, referenceDecode(coded, want)) << "case " << n << ", " << errors;
        ASSERT_EQ(memcmp(got, want, sizeof got), 0) << "case " << n << ", " << errors << " errors";
        agreedOk += result == 0;
    }
    // The two bounds keep the comparison meaningful: if all cases decoded, or none did, agreement
    // with the reference would say little about the paths in between.
    EXPECT_GT(agreedOk, 50) << "some of the noisy cases must still decode";
    EXPECT_LT(agreedOk, 590) << "most heavy-noise cases must fail";
}

// ---- transmit bit stream ---------------------------------------------------------------------

TEST(DstarBuildHeaderBits, LengthsAndResults) {
    const std::vector<uint8_t> h = sealed(bytesOf(F1ZIL_HEADER, 39));
    // The stream is the preamble, 15 sync bits and 660 coded bits, so a preamble of 64 needs 739.
    // The huge preamble is even and passes the range check; adding 675 to it in 64 bits would wrap
    // to 673, which would seem to fit.
    struct Case {
        uint64_t preamble;
        size_t capacity;
        int result;
        size_t length;
        const char *why;
    } cases[] = {
        {64, 739, 0, 739, "shortest preamble, exact room"},
        {64, 738, DSTAR_ERR_SPACE, 0, "one bit short"},
        {1200, 5475, 0, 1875, "default preamble"},
        {4800, 5475, 0, 5475, "longest preamble in the transmit buffer"},
        {4802, 5475, DSTAR_ERR_SPACE, 0, "preamble longer than the buffer"},
        {65, 5475, DSTAR_ERR_RANGE, 0, "odd preamble"},
        {62, 5475, DSTAR_ERR_RANGE, 0, "preamble below 64"},
        {0, 5475, DSTAR_ERR_RANGE, 0, "no preamble"},
        {UINT64_MAX - 1, 5475, DSTAR_ERR_SPACE, 0, "huge preamble does not wrap the size check"},
        {64, 0, DSTAR_ERR_SPACE, 0, "no room at all"},
    };
    for (const Case &c : cases) {
        // The 16 extra bytes catch writes past the given capacity. On a failure the expected
        // length is 0, so the loop below then demands that the whole buffer is untouched.
        std::vector<uint8_t> out(c.capacity + 16, 0xEE);
        // A value that no case expects, so the 0 after a range or space error must have been
        // stored by the call.
        size_t length = 12345;
        EXPECT_EQ(dstar_buildHeaderBits(h.data(), c.preamble, out.data(), c.capacity, &length),
                  c.result)
            << c.why;
        EXPECT_EQ(length, c.length) << c.why;
        for (size_t i = c.length; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << c.why << ": wrote past the stream at " << i;
    }
    // 800 bytes are more than the 739 needed, so the null pointer is the only reason to refuse.
    std::vector<uint8_t> out(800);
    size_t length = 12345;
    EXPECT_EQ(dstar_buildHeaderBits(nullptr, 64, out.data(), out.size(), &length),
              DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(length, 12345u) << "a missing argument leaves outLength alone";
    EXPECT_EQ(dstar_buildHeaderBits(h.data(), 64, nullptr, out.size(), &length),
              DSTAR_ERR_ARGUMENT);
    EXPECT_EQ(dstar_buildHeaderBits(h.data(), 64, out.data(), out.size(), nullptr),
              DSTAR_ERR_ARGUMENT);
}

TEST(DstarBuildHeaderBits, PreambleSyncAndCodedHeader) {
    const std::vector<uint8_t> h = sealed(bytesOf(F1ZIL_HEADER, 39));
    std::vector<uint8_t> out(5475);
    size_t length = 0;
    ASSERT_EQ(dstar_buildHeaderBits(h.data(), 100, out.data(), out.size(), &length), 0);
    ASSERT_EQ(length, 775u);
    // The preamble starts with a 1 and has an even length, so it ends with a 0 just before the
    // sync.
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], (i % 2 == 0) ? 1 : 0) << "preamble bit " << i;
    std::string sync;
    for (size_t i = 100; i < 115; ++i)
        sync += static_cast<char>('0' + out[i]);
    EXPECT_EQ(sync, "111011001010000");
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(h.data(), coded), 0);
    // The stream holds one bit per byte while the encoder packs eight, lowest bit first; bitAt
    // bridges the two. The coded header starts at 100 + 15 = 115.
    for (size_t j = 0; j < DSTAR_CODED_HEADER_BITS; ++j)
        ASSERT_EQ(out[115 + j], bitAt(coded, j)) << "coded bit " << j;
}

} // namespace
