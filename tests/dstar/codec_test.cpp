// DStarCodec: station settings, transmit header, per-bit receive events and a whole transmission
// through the modulator and demodulator.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/codec.h"

using namespace codec_support;

namespace {

// What headerText gives for a default Station. Callsigns are padded to 8 characters, and the first
// flag byte is 40 because RPT2 is not DIRECT.
const char RF_HEADER[] =
    "flags=40,00,00 rpt2='N0RPT  G' rpt1='N0RPT  B' ur='CQCQCQ  ' my='N0CALL  ' sfx='ABCD'";

// Checks exact counts, so a lost frame, a repeated header or a false sync fails the test as well
// as wrong content.
TEST(CodecRoundTrip, ModulatedTransmissionGivesHeaderMessageFramesAndEnd) {
    // 5 superframes: message, header, message, header, message.
    const DStarTxHeader tx = txHeader(Station{});
    // 105 frames are 5 superframes of 21. The inversion here and the one in feedSamples cancel;
    // with only one of them every bit would arrive flipped.
    const std::vector<float> samples = modulate(transmissionBits(tx, 105), true);
    DStarCodec codec;
    initCodec(codec);
    // The modulator sends bit 1 positive (engine default), the radio's receiver flips it.
    const RxLog log = feedSamples(codec, samples, true);
    EXPECT_EQ(0, log.failures);
    // The radio header is reported once, apart from its two slow-data copies, which complete on
    // voice frames.
    EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(false));
    EXPECT_EQ((std::vector<std::string>{RF_HEADER, RF_HEADER}), log.headers(true));
    EXPECT_EQ((std::vector<std::string>(3, "Hello from the tests")), log.messages());
    EXPECT_EQ(105u, log.voiceFrames());
    const std::vector<DStarSyncEvent> syncs = log.syncEvents();
    // One sync per superframe, at frames 0, 21, 42, 63 and 84.
    ASSERT_EQ(5u, syncs.size());
    for (const DStarSyncEvent &e : syncs) {
        EXPECT_EQ(DSTAR_SYNC_EXACT, e.kind);
        EXPECT_EQ(0, e.offset);
        EXPECT_EQ(0, e.distance);
    }
    EXPECT_EQ(1u, log.ends());
}

// Follows one codec through its settings: after init, after a call with defaults, through a row of
// refusals and after a full set of fields. Each stage relies on the state left by the one before.
TEST(CodecStation, DefaultsNormalisationAndRefusals) {
    DStarCodec codec;
    dstarCodec_init(&codec);
    DStarTxHeader out;
    // A known fill makes any write by the refused call visible.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(DSTAR_ERR_RANGE, dstarCodec_buildTxHeader(&codec, &out)) << "empty MYCALL after init";
    EXPECT_EQ(0x5A, out.header[0]) << "out untouched on failure";
    // Init stores the defaults without padding; the 8-character form appears only after setStation
    // has normalised them.
    EXPECT_STREQ("CQCQCQ", codec.urcall);
    EXPECT_STREQ("DIRECT", codec.rpt1);
    EXPECT_EQ(1200u, codec.preambleBits);

    // MYCALL is the one field without a default: null is refused here, while null in the other
    // fields is accepted below.
    EXPECT_EQ(DSTAR_ERR_ARGUMENT,
              dstarCodec_setStation(&codec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0,
              dstarCodec_setStation(&codec, "n0call", nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("N0CALL  ", codec.mycall);
    EXPECT_STREQ("    ", codec.suffix);
    EXPECT_STREQ("CQCQCQ  ", codec.urcall);
    EXPECT_STREQ("DIRECT  ", codec.rpt1);
    EXPECT_STREQ("DIRECT  ", codec.rpt2);
    EXPECT_STREQ("                    ", codec.message);
    ASSERT_EQ(0, dstarCodec_buildTxHeader(&codec, &out));
    EXPECT_EQ(0x00, out.header[0]) << "RPT2 DIRECT: flag 1 clear";
    // The sealed form keeps the 39 header bytes in front unchanged.
    EXPECT_EQ(0, std::memcmp(out.sealedHeader, out.header, 39));
    // Offset 27 is the MYCALL field, the same place headerText reads it from.
    EXPECT_EQ(std::string("N0CALL  "), std::string(reinterpret_cast<char *>(out.header + 27), 8));

    // The text columns are in the argument order of setStation. Each row breaks one rule and
    // leaves the rest valid or null, so the result can only come from that field.
    const struct {
        const char *mycall, *suffix, *urcall, *rpt1, *rpt2, *message;
        int result; // DStarResult: -2 DSTAR_ERR_RANGE, -3 DSTAR_ERR_CONTENT
        const char *why;
    } refusals[] = {
        {"NOCALL", nullptr, nullptr, nullptr, nullptr, nullptr, -3, "no digit"},
        {"N0", nullptr, nullptr, nullptr, nullptr, nullptr, -2, "too short"},
        {"N0CALL", "ABCDE", nullptr, nullptr, nullptr, nullptr, -3, "suffix does not fit"},
        {"N0CALL", nullptr, nullptr, "/N0CALL", nullptr, nullptr, -3, "slash only in URCALL"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, "a|b", -3, "vertical bar"},
        {"N0CALL", nullptr, nullptr, nullptr, nullptr, "123456789012345678901", -3,
         "21 characters do not fit the message field"},
        {"N0CALL", nullptr, "\t", nullptr, nullptr, nullptr, -3, "control character"},
    };
    // All rows use the same codec, so the values from the accepted call above must survive each
    // refusal.
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.result, dstarCodec_setStation(&codec, r.mycall, r.suffix, r.urcall, r.rpt1,
                                                  r.rpt2, r.message));
        EXPECT_STREQ("N0CALL  ", codec.mycall) << "nothing changes on a refusal";
        EXPECT_STREQ("DIRECT  ", codec.rpt1);
    }
    // The slash refused in RPT1 above is accepted in URCALL.
    ASSERT_EQ(0, dstarCodec_setStation(&codec, "N0CALL", nullptr, "/N0RPT", "N0RPT  B", "N0RPT  G",
                                       "ABC\x7f"));
    EXPECT_STREQ("ABC                 ", codec.message) << "0x7F stored as a trailing space";
    ASSERT_EQ(0, dstarCodec_buildTxHeader(&codec, &out));
    EXPECT_EQ(0x40, out.header[0]) << "RPT2 not DIRECT: flag 1 set";
    EXPECT_EQ(1200u, out.preambleBits);
}

// The length is limited to 64 ... 4800 and made even by rounding down: 67 gives 66 and 4799 gives
// 4798, while 63 is raised to 64 and the largest 64-bit value ends at 4800.
TEST(CodecStation, PreambleBits) {
    const struct {
        uint64_t in, stored;
    } cases[] = {{0, 64},      {63, 64},     {64, 64},
                 {67, 66},     {1200, 1200}, {4799, 4798},
                 {4800, 4800}, {5000, 4800}, {~uint64_t{0}, 4800}};
    for (const auto &c : cases) {
        DStarCodec codec;
        dstarCodec_init(&codec);
        dstarCodec_setPreambleBits(&codec, c.in);
        EXPECT_EQ(c.stored, codec.preambleBits) << "input " << c.in;
    }
}

// Fills the events with 0x33 and makes all the bad calls first, so one look at the fill afterwards
// covers them together. The accepted call at the end shows that the codec still works.
TEST(CodecRxBit, RefusesBadCallsWithoutTouchingEvents) {
    DStarCodec codec;
    initCodec(codec);
    DStarRxEvents events;
    std::memset(&events, 0x33, sizeof events);
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_rxBit(&codec, 2, &events));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_rxBit(&codec, 0xFFFFFFFFu, &events));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_rxBit(nullptr, 0, &events));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_rxBit(&codec, 0, nullptr));
    DStarRxEvents other;
    // A non-null pointer marks a call in progress, so a nested call is refused instead of
    // replacing the events of the outer one.
    codec.currentEvents = &other; // as if a call were still running
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_rxBit(&codec, 1, &events));
    // Without this the valid call below would be refused too.
    codec.currentEvents = nullptr;
    EXPECT_EQ(0x33, events.headerValid);
    EXPECT_EQ(0x33, events.voiceLate);
    EXPECT_EQ(0, dstarCodec_rxBit(&codec, 1, &events));
    // An accepted call clears the events before use, so callers need not initialise them.
    EXPECT_EQ(0, events.headerValid);
    EXPECT_EQ(0, events.voiceLate);
    // Left set, the pointer would block the next call and could outlive the caller's record.
    EXPECT_EQ(nullptr, codec.currentEvents);
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_setRxSyncPolicy(nullptr, nullptr));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarCodec_setLateEntry(nullptr, true));
}

TEST(CodecGeneration, WrapsToOneAndResetsSlowData) {
    DStarCodec codec;
    initCodec(codec);
    const uint32_t before = codec.generation;
    dstarCodec_rxReset(&codec);
    EXPECT_EQ(before + 1, codec.generation);
    // Forces the wrap: the increment gives 0, which is skipped, so the next generation is 1.
    codec.generation = 0xFFFFFFFFu;
    codec.pendingValid = 1;
    dstarCodec_rxReset(&codec);
    EXPECT_EQ(1u, codec.generation) << "never 0";
    EXPECT_EQ(0, codec.pendingValid) << "a pending half is dropped";
    // Both slow-data decoders take over the codec's generation, so parts collected before the
    // reset cannot be joined with later ones.
    EXPECT_EQ(1u, codec.messageDecoder.generation);
    EXPECT_EQ(1u, codec.headerDecoder.generation);
}

// Header and three superframes (message, header, message) with 7 bits missing in frame 20: the
// sync of frame 21 comes 7 bits early and the realignment drops frame 21.
std::vector<uint8_t> transmissionWithEarlySync() {
    const DStarTxHeader tx = txHeader(Station{}, 64);
    // No voice and no end pattern: the shortened voice bits are appended below.
    std::vector<uint8_t> bits = transmissionBits(tx, 0, false);
    std::vector<uint8_t> voice = voiceBits(tx, 0, 63);
    // The cut starts 30 bits before the end of frame 20. Removing 7 bits leaves 23 of them, and
    // everything from frame 21 on arrives 7 bits early.
    const size_t cut = 21 * DSTAR_VOICE_FRAME_BITS - 30;
    voice.erase(voice.begin() + cut, voice.begin() + cut + 7);
    bits.insert(bits.end(), voice.begin(), voice.end());
    return bits;
}

// A realignment starts a new generation: the dropped slot leaves no sync frame to do it.
TEST(CodecGeneration, RealignmentStartsNewGeneration) {
    const std::vector<uint8_t> bits = transmissionWithEarlySync();
    DStarCodec codec;
    initCodec(codec);
    int realignments = 0;
    size_t frames = 0;
    for (uint8_t bit : bits) {
        DStarRxEvents e;
        // Set before each bit and cleared after it, so the flag is up whichever bit triggers the
        // realignment. This overrides the codec's own tracking of halves, so slow-data content is
        // not checked here but in the next test.
        codec.pendingValid = 1; // a stale half must not survive the realignment
        // Read before each call, so the comparison below isolates the change made by the
        // realigning bit.
        const uint32_t generation = codec.generation;
        ASSERT_EQ(0, dstarCodec_rxBit(&codec, bit, &e));
        if (e.syncEventValid && e.syncEvent.kind == DSTAR_SYNC_EARLY) {
            realignments++;
            EXPECT_EQ(-7, e.syncEvent.offset);
            EXPECT_NE(generation, codec.generation);
            EXPECT_EQ(0, codec.pendingValid);
        }
        codec.pendingValid = 0;
        frames += e.voiceValid;
    }
    EXPECT_EQ(1, realignments);
    // 63 frames are sent and only frame 21 is dropped.
    EXPECT_EQ(62u, frames);
}

// Slow data keeps decoding on both sides of a realignment.
TEST(CodecRoundTrip, SlowDataAcrossAnEarlySync) {
    // Uses the codec without interference, unlike the test above. The missing bits in frame 20 and
    // the dropped frame 21 must cost neither the first message nor the header that starts with the
    // second superframe.
    DStarCodec codec;
    initCodec(codec);
    const RxLog log = feedBits(codec, transmissionWithEarlySync());
    // Superframes: message, header, message.
    EXPECT_EQ((std::vector<std::string>(2, "Hello from the tests")), log.messages());
    EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(true));
}

} // namespace
