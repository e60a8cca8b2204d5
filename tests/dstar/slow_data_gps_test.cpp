// Slow-data GPS text: NMEA and D-PRS lines to positions and locators, checksum failures reported
// as such and never as a position, the line assembly from 5-character blocks, and the codec
// following the text across superframes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/slow_data.h"
#include "waveform/dstar/slow_data_gps.h"
#include "waveform/dstar/voice_frame.h"

using namespace codec_support;

namespace {

// The two digits after the asterisk are the XOR, in hex, of the characters between $ and *, so
// editing a field needs a new checksum. 4807.038,N means 48 degrees 7.038 minutes: 48 + 7.038 / 60
// = 48.1173.
const char GGA[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// The CRC stands in front of the text it covers, so the text behind the comma cannot be edited
// alone. 4903.50N is 49 + 3.5 / 60 = 49.058333, and 07201.75W is -(72 + 1.75 / 60) = -72.029167.
const char DPRS[] = "$$CRCE71B,N0CALL>API51,DSTAR*:!4903.50N/07201.75W-Test 73";

TEST(SlowDataGps, PositionLines) {
    // clang-format off
    const struct {
        const char *line;
        // False means the parser has nothing to report. A position sentence with a bad or missing
        // checksum is still reported, with valid at 0, so a caller can tell a damaged line from
        // one without a position.
        bool reported;
        uint8_t source, checksum, valid;
        double latitude, longitude;
        const char *locator;
        const char *why;
    } cases[] = {
        {GGA, true, DSTAR_POSITION_NMEA, DSTAR_CHECKSUM_OK, 1, 48.1173, 11.516667, "JN58sc",
         "GGA fix"},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true,
         DSTAR_POSITION_NMEA, DSTAR_CHECKSUM_OK, 1, 48.1173, 11.516667, "JN58sc", "RMC fix"},
        {"$GNGLL,3345.1234,S,15112.5678,E,092204.999,A*3C", true, DSTAR_POSITION_NMEA,
         DSTAR_CHECKSUM_OK, 1, -33.752057, 151.20946, "QF56of", "GLL, southern hemisphere"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", true,
         DSTAR_POSITION_NMEA, DSTAR_CHECKSUM_BAD, 0, 0, 0, "", "wrong checksum: no position"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", true,
         DSTAR_POSITION_NMEA, DSTAR_CHECKSUM_MISSING, 0, 0, 0, "", "no checksum: no position"},
        {"$GPGGA,,,,,,0,00,,,M,,M,,*66", false, 0, 0, 0, 0, 0, "", "no fix yet: nothing"},
        {"$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74", false, 0, 0, 0,
         0, 0, "", "satellites in view: no position"},
        {DPRS, true, DSTAR_POSITION_DPRS, DSTAR_CHECKSUM_OK, 1, 49.058333, -72.029167, "FN39xb",
         "D-PRS position"},
        {"$$CRC6882,N0CALL-5>API51,DSTAR*:/092345z4903.50N/07201.75W>", true,
         DSTAR_POSITION_DPRS, DSTAR_CHECKSUM_OK, 1, 49.058333, -72.029167, "FN39xb",
         "D-PRS position with a time"},
        {"$$CRCE71C,N0CALL>API51,DSTAR*:!4903.50N/07201.75W-Test 73", true, DSTAR_POSITION_DPRS,
         DSTAR_CHECKSUM_BAD, 0, 0, 0, "", "D-PRS with a wrong CRC: no position"},
        {"$$CRCE71B,N0CALL>API51,DSTAR*:!4903.50N/07201.75W-Test 74", true, DSTAR_POSITION_DPRS,
         DSTAR_CHECKSUM_BAD, 0, 0, 0, "", "D-PRS text changed after the CRC: no position"},
        {"N0CALL>API51,DSTAR*:!4903.50N/07201.75W-", false, 0, 0, 0, 0, 0, "",
         "not a GPS sentence"},
        {"$$CRCF092,N0CALL>API51,DSTAR*:!4903.  N/07201.  W-", true, DSTAR_POSITION_DPRS,
         DSTAR_CHECKSUM_OK, 1, 49.05, -72.016667, "FN39xb",
         "D-PRS with reduced precision: blank minute digits count as 0"},
        {"$$CRC634E,N0CALL>API51,DSTAR*:!  03.50N/   01.75W-", false, 0, 0, 0, 0, 0, "",
         "D-PRS with blank degrees: no position (only minutes may be blanked)"},
        {"$$CRCE19F,N0CALL>API51,DSTAR*:!    .  N/     .  W-", false, 0, 0, 0, 0, 0, "",
         "D-PRS with every digit blank: no position, not one at 0 N 0 E"},
        {"$GPGGA,123519,  07.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4B", false, 0, 0, 0, 0,
         0, "", "NMEA with blank degrees: no position"},
    };
    // clang-format on
    for (const auto &c : cases) {
        DStarPosition p;
        const bool reported = dstar_parsePositionLine(c.line, std::strlen(c.line), &p);
        // Ends the test on a mismatch, because the fields of p are read below on the strength of
        // this result.
        ASSERT_EQ(c.reported, reported) << c.why;
        if (!reported)
            continue;
        // The sentence comes back unchanged even when its checksum fails.
        EXPECT_STREQ(c.line, p.sentence) << c.why;
        EXPECT_EQ(c.source, p.source) << c.why;
        EXPECT_EQ(c.checksum, p.checksum) << c.why;
        EXPECT_EQ(c.valid, p.valid) << c.why;
        // Rows without a valid position hold zeros for the coordinates, which are not compared.
        if (!p.valid)
            continue;
        // 1e-5 degrees is about one metre of latitude, wide enough for table values rounded to
        // five or six decimals.
        EXPECT_NEAR(c.latitude, p.latitude, 1e-5) << c.why;
        EXPECT_NEAR(c.longitude, p.longitude, 1e-5) << c.why;
        EXPECT_STREQ(c.locator, p.locator) << c.why;
    }
}

TEST(SlowDataGps, MaidenheadLocators) {
    // clang-format off
    const struct { double latitude, longitude; const char *locator; const char *why; } cases[] = {
        {41.714775, -72.727260, "FN31pr", "a published example"},
        {0.0, 0.0, "JJ00aa", "equator at Greenwich"},
        {-90.0, -180.0, "AA00aa", "south-west corner"},
        {90.0, 180.0, "RR99xx", "north-east corner stays inside"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char locator[7];
        // First row: -72.727260 + 180 = 107.27274 holds 5 fields of 20 degrees (F), then 3 squares
        // of 2 degrees, and the remaining 1.27274 * 12 = 15.3 gives p. Latitude 131.714775 gives
        // N, 1 and r the same way, with steps half as large. In the last row 360 / 20 = 18 would
        // be the letter S, past the last field R, so the result has to be held at the top cell.
        dstar_maidenhead(c.latitude, c.longitude, locator);
        EXPECT_STREQ(c.locator, locator) << c.why;
    }
}

// The text in blocks of up to five characters, as a transmitter fills its GPS slow data.
std::vector<std::vector<uint8_t>> gpsBlocks(const std::string &text) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < text.size(); i += 5) {
        // The last block may be short: GGA with CR LF is 67 characters, which makes 13 full blocks
        // and one of 2.
        const size_t n = std::min<size_t>(5, text.size() - i);
        // Bytes past the text keep the fill 0x66, which is also the letter f, so the count in the
        // first byte is what separates text from fill.
        std::vector<uint8_t> block(6, 0x66);
        block[0] = static_cast<uint8_t>(DSTAR_SLOW_GPS_TYPE | n);
        std::memcpy(block.data() + 1, text.data() + i, n);
        blocks.push_back(block);
    }
    return blocks;
}

TEST(SlowDataGps, DecoderJoinsBlocksIntoLines) {
    // clang-format off
    const struct {
        std::string text;
        std::vector<std::string> reported;
        const char *why;
    } cases[] = {
        {std::string(GGA) + "\r\n", {GGA}, "one sentence with CR LF"},
        {std::string(GGA) + "\r\n" + DPRS + "\r", {GGA, DPRS}, "two lines"},
        {"GGA,123519*47\r\n" + std::string(GGA) + "\n", {GGA}, "joined mid-line: the tail is no "
                                                               "sentence"},
        {std::string(170, 'x') + GGA + "\r\n", {}, "a line too long to keep is dropped whole"},
        {std::string(170, 'x') + "\r" + GGA + "\r", {GGA}, "the next line after it is kept"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Each case gets its own decoder, since an unfinished line stays in it between pushes and
        // would run into the next case.
        DStarGpsDecoder decoder;
        dstar_gpsDecoderReset(&decoder);
        std::vector<std::string> got;
        for (const std::vector<uint8_t> &block : gpsBlocks(c.text)) {
            DStarPosition p;
            bool complete = false;
            // A block that completes no line is not an error: the result stays 0 and complete
            // tells whether p holds a new line.
            ASSERT_EQ(0, dstar_gpsDecoderPush(&decoder, block.data(), &p, &complete)) << c.why;
            if (complete)
                got.emplace_back(p.sentence);
        }
        EXPECT_EQ(c.reported, got) << c.why;
    }
    DStarGpsDecoder decoder;
    dstar_gpsDecoderReset(&decoder);
    const uint8_t message[6] = {0x40, 'H', 'e', 'l', 'l', 'o'};
    // The GPS type with a character count of 0.
    const uint8_t empty[6] = {0x30, 0, 0, 0, 0, 0};
    DStarPosition p;
    // Starts as true so that the check below shows that a refused block clears it.
    bool complete = true;
    EXPECT_EQ(DSTAR_ERR_CONTENT, dstar_gpsDecoderPush(&decoder, message, &p, &complete))
        << "a message block";
    EXPECT_FALSE(complete);
    EXPECT_EQ(DSTAR_ERR_CONTENT, dstar_gpsDecoderPush(&decoder, empty, &p, &complete))
        << "no characters";
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstar_gpsDecoderPush(nullptr, message, &p, &complete));
}

// A transmission whose slow data carries GPS text in every frame pair: the sentence runs across a
// superframe boundary and comes out of the codec once.
TEST(SlowDataGps, CodecFollowsTheTextAcrossSuperframes) {
    const DStarTxHeader tx = txHeader(Station{});
    // Sized up front because the header builder writes in place; the voice frames are appended
    // behind it.
    std::vector<uint8_t> bits(tx.preambleBits + DSTAR_HEADER_STREAM_BITS);
    size_t length = 0;
    ASSERT_EQ(0, dstar_buildHeaderBits(tx.sealedHeader, tx.preambleBits, bits.data(), bits.size(),
                                       &length));
    // A line of padding first (nine blocks), so the GGA sentence starts in the first superframe's
    // last block and ends in the third superframe; ten blocks fit in each superframe.
    const std::string text = std::string(40, 'x') + "\r" + GGA + "\r\n" + DPRS + "\r";
    // 41 characters of padding, 67 of GGA with CR LF and 58 of D-PRS with CR make 166 characters,
    // so 34 blocks, the last one holding just the final CR.
    const std::vector<std::vector<uint8_t>> blocks = gpsBlocks(text);
    size_t next = 0;
    // Four superframes of 21 frames have room for 40 blocks, six more than the text needs.
    const size_t frames = 84;
    for (size_t f = 0; f < frames; ++f) {
        uint8_t frame[DSTAR_VOICE_FRAME_BITS];
        uint8_t slow[3] = {0x66, 0x66, 0x66};
        const size_t k = f % DSTAR_SUPERFRAME_FRAMES;
        if (k != 0 && next < blocks.size()) {
            // Frame 0 carries the sync, so pairs start at frame 1: odd frames take bytes 0 to 2 of
            // a block, even frames bytes 3 to 5. The index moves on after the second half.
            std::memcpy(slow, blocks[next].data() + (k % 2 ? 0 : 3), 3);
            if (k % 2 == 0)
                ++next;
        }
        dstar_scrambleSlowData(slow);
        ASSERT_EQ(0, dstar_buildVoiceFrameBits(DSTAR_NULL_AMBE, slow, frame));
        // The sync replaces the slow-data bits after the frame is built, because it goes out
        // unscrambled.
        if (k == 0)
            std::memcpy(frame + DSTAR_AMBE_BITS, DSTAR_VOICE_FRAME_SYNC, DSTAR_VOICE_SYNC_BITS);
        bits.insert(bits.end(), frame, frame + sizeof frame);
    }
    // Without this check, text cut off by too few frames would look like a decoder failure further
    // down.
    ASSERT_EQ(blocks.size(), next) << "all the text fits";
    DStarCodec codec;
    initCodec(codec);
    std::vector<std::string> got;
    for (uint8_t bit : bits) {
        DStarRxEvents events;
        ASSERT_EQ(0, dstarCodec_rxBit(&codec, bit, &events));
        DStarPosition p;
        // Asked after every bit, so a position is paired with the events of the very bit that
        // completed its line.
        if (dstarCodec_takePosition(&codec, &p)) {
            got.emplace_back(p.sentence);
            EXPECT_TRUE(events.voiceValid) << "a line completes on a voice frame";
            EXPECT_EQ(1, p.valid);
        }
    }
    EXPECT_EQ((std::vector<std::string>{GGA, DPRS}), got);
    DStarPosition p;
    EXPECT_FALSE(dstarCodec_takePosition(&codec, &p)) << "taken once";
}

} // namespace
