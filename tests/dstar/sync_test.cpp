// Receive decoder: header sync tolerance, superframe sync with realignment, misses and loss, end
// pattern, policy checks. Streams are built with the library's transmit side and then altered.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/sync.h"
#include "waveform/dstar/voice_frame.h"

using namespace codec_support;

namespace {

// Everything the decoder reported, in order.
struct Recorder {
    std::vector<std::string> calls; // "header", "frame", "sync", "end"
    std::vector<DStarSyncEvent> syncs;
    // One byte holds the number, so the streams must stay within 256 frames to keep it
    // unambiguous; the longest here has 147.
    std::vector<uint8_t> frameFirstByte; // AMBE byte 0 of each frame: the frame number
    std::vector<bool> frameIsSync;
    int headers = 0;
    int ends = 0;
};

void onHeader(void *user, const uint8_t *) {
    auto *r = static_cast<Recorder *>(user);
    r->headers++;
    r->calls.push_back("header");
}
void onVoiceFrame(void *user, const uint8_t *ambe, const uint8_t *, bool isSync) {
    auto *r = static_cast<Recorder *>(user);
    r->frameFirstByte.push_back(ambe[0]);
    r->frameIsSync.push_back(isSync);
    r->calls.push_back("frame");
}
void onEnd(void *user) {
    auto *r = static_cast<Recorder *>(user);
    r->ends++;
    r->calls.push_back("end");
}
void onSyncEvent(void *user, const DStarSyncEvent *e) {
    auto *r = static_cast<Recorder *>(user);
    // Stores the event by value, so the record does not depend on the pointer after the callback
    // returns.
    r->syncs.push_back(*e);
    r->calls.push_back("sync");
}

// The sync policies of the cases: the engine's default (2 bit errors, 3 misses, realignment within
// 24 bits), the same without realignment, a 2-bit realignment window, and 3 bit errors accepted.
constexpr DStarRxSyncPolicy ENGINE_DEFAULT = {
    .maxErrors = 2, .missLimit = 3, .realignEnabled = 1, .realignBits = 24};
// realignBits has to be 0 here, since a policy with realignment off and a non-zero window is
// rejected.
constexpr DStarRxSyncPolicy NO_REALIGN = {
    .maxErrors = 2, .missLimit = 3, .realignEnabled = 0, .realignBits = 0};
constexpr DStarRxSyncPolicy NARROW_WINDOW = {
    .maxErrors = 2, .missLimit = 3, .realignEnabled = 1, .realignBits = 2};
constexpr DStarRxSyncPolicy THREE_ERRORS = {
    .maxErrors = 3, .missLimit = 3, .realignEnabled = 0, .realignBits = 0};

// Ties a receive decoder to its own recorder. The callbacks get the address of rec inside this
// object, so a Decoder must stay where it was built: a copy or a move would leave them writing to
// the old one.
struct Decoder {
    DStarRxDecoder rx;
    Recorder rec;
    explicit Decoder(DStarRxSyncPolicy policy = ENGINE_DEFAULT) {
        const DStarRxCallbacks callbacks{.onHeader = onHeader,
                                         .onVoiceFrame = onVoiceFrame,
                                         .onEnd = onEnd,
                                         .user = &rec,
                                         .onSyncEvent = onSyncEvent,
                                         .onLateEntry = nullptr};
        dstarRx_init(&rx, &callbacks);
        // The policy is set before the first bit, as it is refused once a header is being
        // collected. EXPECT is used because a fatal assertion needs a return, which a constructor
        // does not allow.
        EXPECT_EQ(0, dstarRx_setSyncPolicy(&rx, &policy));
    }
    void push(const std::vector<uint8_t> &bits) {
        // A failure here leaves push but not the calling test, which goes on with its own checks.
        ASSERT_EQ(0, dstarRx_pushBits(&rx, bits.data(), bits.size()));
    }
};

// Reduces the events to their kinds so that a whole run compares with one list. In the tables 0 is
// a clean sync, 2 an early and 3 a late realignment, 4 a miss and 5 the loss after too many
// misses.
std::vector<int> kinds(const Recorder &r) {
    std::vector<int> out;
    for (const DStarSyncEvent &e : r.syncs)
        out.push_back(e.kind);
    return out;
}

const DStarTxHeader &tx() {
    // Built once and shared, so the header and the voice frames of a stream come from the same
    // transmission.
    static const DStarTxHeader header = txHeader(Station{}, 64);
    return header;
}

// Header bits (64 preamble bits, sync, coded header).
std::vector<uint8_t> headerBits() {
    // Asks for no voice frames, so the stream stops behind the coded header and its size is the
    // start of the first voice frame appended later.
    return transmissionBits(tx(), 0, false);
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bits) {
    to.insert(to.end(), bits.begin(), bits.end());
}

// Sets the 24 slow-data bits of frame `frame` (counted from the first voice frame at `start`)
// to the sync pattern with the first `errors` bits flipped.
void setSync(std::vector<uint8_t> &bits, size_t start, size_t frame, int errors) {
    // With 96 bits per frame and 72 AMBE bits in front, the sync of frame 21 begins 21 * 96 + 72 =
    // 2088 bits after start. The frame must already be in the stream, as nothing is appended here.
    uint8_t *slow = bits.data() + start + frame * DSTAR_VOICE_FRAME_BITS + DSTAR_AMBE_BITS;
    std::memcpy(slow, DSTAR_VOICE_FRAME_SYNC, DSTAR_VOICE_SYNC_BITS);
    for (int i = 0; i < errors; ++i)
        slow[i] ^= 1;
}

TEST(HeaderSync, BitSyncToleratesTwoErrorsAndFrameSyncNone) {
    const struct {
        int bitSyncErrors;
        int frameSyncErrors;
        int headers;
        const char *why;
    } cases[] = {
        {0, 0, 1, "clean"},
        {2, 0, 1, "two bit-sync errors are tolerated"},
        {3, 0, 0, "three bit-sync errors are not"},
        {0, 1, 0, "the header frame sync must match exactly"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bits = headerBits();
        // The 16 bits in front of the frame sync: the last 16 preamble bits.
        const size_t bitSync = 64 - DSTAR_BIT_SYNC_BITS;
        // Silence in front and the earlier preamble bits removed, so only these 16 count.
        std::fill(bits.begin(), bits.begin() + bitSync, 1);
        // With bitSync at 48, the flips fall on bits 49, 54 and 59, all inside the 16 that are
        // judged.
        for (int i = 0; i < c.bitSyncErrors; ++i)
            bits[bitSync + 1 + 5 * i] ^= 1;
        // Bit 67 is the fourth bit of the 15-bit frame sync that starts at bit 64.
        for (int i = 0; i < c.frameSyncErrors; ++i)
            bits[64 + 3 + i] ^= 1;
        Decoder d;
        d.push(bits);
        EXPECT_EQ(c.headers, d.rec.headers);
        // An accepted header moves the decoder on to voice; a rejected sync leaves it searching.
        EXPECT_EQ(c.headers ? DSTAR_RX_VOICE : DSTAR_RX_HEADER_SEARCH, d.rx.state);
    }
}

TEST(HeaderSync, CorruptHeaderIsDroppedAndTheNextOneFound) {
    std::vector<uint8_t> bad = headerBits();
    // Skips 64 preamble bits, 15 sync bits and 100 coded bits, so both syncs stay intact and the
    // header is collected in full. The flips then hit every seventh coded bit from 100 to 373, and
    // the failure can come from the header contents alone.
    for (size_t i = 0; i < 40; ++i)
        bad[64 + 15 + 100 + 7 * i] ^= 1; // far beyond what the code corrects
    Decoder d;
    d.push(bad);
    EXPECT_EQ(0, d.rec.headers);
    EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, d.rx.state);
    // The same decoder is used again, which shows that nothing left from the dropped header
    // disturbs the next one.
    d.push(headerBits());
    EXPECT_EQ(1, d.rec.headers);
}

// A superframe sync shifted by `shift` bits (bits inserted or removed in front of frame 42).
TEST(SuperframeSync, RealignmentFollowsShiftedSync) {
    const struct {
        int shift;
        DStarRxSyncPolicy policy;
        std::vector<int> kinds;
        int offset; // of the third event
        size_t lostFrames;
        const char *why;
    } cases[] = {
        {0, ENGINE_DEFAULT, {0, 0, 0, 0, 0}, 0, 0, "aligned"},
        {5, ENGINE_DEFAULT, {0, 0, 3, 0, 0}, 5, 1, "5 bits late: one kind-3, slot dropped"},
        {-5, ENGINE_DEFAULT, {0, 0, 2, 0, 0}, -5, 1, "5 bits early: one kind-2, slot dropped"},
        {24, ENGINE_DEFAULT, {0, 0, 3, 0, 0}, 24, 1, "at the edge of the window"},
        {-24, ENGINE_DEFAULT, {0, 0, 2, 0, 0}, -24, 1, "early edge of the window"},
        {3, NARROW_WINDOW, {0, 0, 4, 4, 4, 5}, 0, 0, "outside a 2-bit window: lost"},
        {5, NO_REALIGN, {0, 0, 4, 4, 4, 5}, 0, 0, "realign off: misses until lost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bits = headerBits();
        // 105 frames are five superframes, with syncs due at frames 0, 21, 42, 63 and 84. The
        // change sits in front of frame 42, so the third event is the first one affected.
        std::vector<uint8_t> voice = voiceBits(tx(), 0, 105);
        // 42 * 96 - 10 = 4022, while the slow data of frame 41 covers bits 4008 to 4031. Even the
        // longest removal, 24 bits, ends at 4045, well before the sync of frame 42 at 4104, so
        // that sync arrives shifted but undamaged.
        const size_t cut = 42 * DSTAR_VOICE_FRAME_BITS - 10; // inside frame 41's slow data
        // A shift of 0 takes the other branch and erases an empty range, which leaves the stream
        // as it was. There a negative shift is subtracted, so -5 removes five bits.
        if (c.shift > 0)
            voice.insert(voice.begin() + cut, static_cast<size_t>(c.shift), 0);
        else
            voice.erase(voice.begin() + cut, voice.begin() + cut - c.shift);
        append(bits, voice);
        Decoder d(c.policy);
        d.push(bits);
        EXPECT_EQ(c.kinds, kinds(d.rec));
        // The comparison of the kinds does not stop the test, so the size is checked before the
        // third event is read.
        if (d.rec.syncs.size() > 2) {
            EXPECT_EQ(c.offset, d.rec.syncs[2].offset);
        }
        if (c.kinds.back() != DSTAR_SYNC_LOST) {
            // A realignment costs one frame: 105 are sent and 104 reported. Byte 0 of the last one
            // still reads 104, which it could not do if the frames were cut at the old, shifted
            // boundary.
            EXPECT_EQ(105 - c.lostFrames, d.rec.frameFirstByte.size());
            // The frames behind the realigned sync carry their own numbers again.
            ASSERT_FALSE(d.rec.frameFirstByte.empty());
            EXPECT_EQ(104, d.rec.frameFirstByte.back());
            EXPECT_EQ(0, d.rec.ends);
        } else {
            // Without a usable realignment, the syncs due at frames 42, 63 and 84 are missed, and
            // the third miss reaches the limit of 3.
            EXPECT_EQ(1, d.rec.ends);
            EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, d.rx.state);
        }
    }
}

TEST(SuperframeSync, BitErrorsAgainstMaxErrors) {
    const struct {
        int errors;
        DStarRxSyncPolicy policy;
        int kind;
        int distance;
        const char *why;
    } cases[] = {
        {0, NO_REALIGN, DSTAR_SYNC_EXACT, 0, "exact"},
        {2, NO_REALIGN, DSTAR_SYNC_ERRORS, 2, "within maxErrors"},
        {3, NO_REALIGN, DSTAR_SYNC_MISSED, 3, "beyond maxErrors: a miss, judged distance"},
        {3, ENGINE_DEFAULT, DSTAR_SYNC_MISSED, 3, "realign on: best distance of the window"},
        {3, THREE_ERRORS, DSTAR_SYNC_ERRORS, 3, "maxErrors 3 accepts it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bits = headerBits();
        const size_t start = bits.size();
        // With 30 frames, syncs are due at frames 0 and 21 only, so the altered one is the second
        // of exactly two events.
        append(bits, voiceBits(tx(), 0, 30));
        setSync(bits, start, 21, c.errors);
        Decoder d(c.policy);
        d.push(bits);
        ASSERT_EQ(2u, d.rec.syncs.size());
        EXPECT_EQ(c.kind, d.rec.syncs[1].kind);
        EXPECT_EQ(c.distance, d.rec.syncs[1].distance);
        EXPECT_EQ(0, d.rec.syncs[1].offset);
        // The position in the superframe where the sync was judged: 0, the regular place, for a
        // miss too.
        EXPECT_EQ(0, d.rec.syncs[1].frameIndex);
        EXPECT_EQ(c.kind == DSTAR_SYNC_MISSED ? 1 : 0, d.rec.syncs[1].misses);
        EXPECT_EQ(c.kind == DSTAR_SYNC_MISSED ? false : true, d.rec.frameIsSync[21]);
        // A missed sync does not cost a frame; it is delivered like the others, just not marked as
        // sync.
        EXPECT_EQ(30u, d.rec.frameFirstByte.size());
    }
}

TEST(SuperframeSync, MissLimitEndsTransmissionOnce) {
    const struct {
        uint8_t missLimit;
        std::vector<int> kinds;
        int ends;
        const char *why;
    } cases[] = {
        {3, {0, 4, 4, 4, 5}, 1, "third miss: kind 4 and 5, one end, header search"},
        {1, {0, 4, 5}, 1, "first miss ends it"},
        {0, {0, 4, 4, 4, 4, 4, 4}, 0, "0: misses never end a transmission"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bits = headerBits();
        const size_t start = bits.size();
        // Seven superframes: the sync at frame 0 stays good to start the count, and the six after
        // it are spoiled below.
        append(bits, voiceBits(tx(), 0, 21 * 7));
        for (size_t s = 1; s < 7; ++s)
            setSync(bits, start, 21 * s, 12);
        // Realignment is off, so the 12 wrong bits are judged at the expected place and no closer
        // match nearby can take over.
        Decoder d({2, c.missLimit, 0, 0});
        d.push(bits);
        EXPECT_EQ(c.kinds, kinds(d.rec));
        EXPECT_EQ(c.ends, d.rec.ends);
        std::vector<int> misses;
        for (const DStarSyncEvent &e : d.rec.syncs)
            misses.push_back(e.misses);
        // Event 0 is the good sync, so the miss at index i must carry the count i. The loop stops
        // at the loss event, whose count is not compared.
        for (size_t i = 1; i < misses.size() && c.kinds[i] == DSTAR_SYNC_MISSED; ++i)
            EXPECT_EQ(static_cast<int>(i), misses[i]) << "consecutive miss count";
        if (c.ends) {
            EXPECT_EQ(DSTAR_RX_HEADER_SEARCH, d.rx.state);
            // The frames sent after the end pass through the header search and must not cause
            // further calls.
            EXPECT_EQ("end", d.rec.calls.back());
        }
    }
}

TEST(SuperframeSync, GoodSyncResetsMissCount) {
    std::vector<uint8_t> bits = headerBits();
    const size_t start = bits.size();
    // Syncs are due at frames 0, 21, 42, 63, 84 and 105. Four of them are spoiled, more than the
    // limit of 3, but the good one at 63 splits them into two runs of two, so the transmission
    // goes on.
    append(bits, voiceBits(tx(), 0, 21 * 6));
    setSync(bits, start, 21, 12);
    setSync(bits, start, 42, 12);
    setSync(bits, start, 84, 12);
    setSync(bits, start, 105, 12);
    Decoder d(NO_REALIGN);
    d.push(bits);
    EXPECT_EQ((std::vector<int>{0, 4, 4, 0, 4, 4}), kinds(d.rec));
    EXPECT_EQ(0, d.rec.ends);
}

TEST(SuperframeSync, SyncAtAnUnexpectedFrameBoundaryRestartsTheCount) {
    std::vector<uint8_t> bits = headerBits();
    const size_t start = bits.size();
    append(bits, voiceBits(tx(), 0, 40));
    setSync(bits, start, 10, 0);
    Decoder d(ENGINE_DEFAULT);
    d.push(bits);
    // Guards the reads of event 1; the exact number of events is checked further down.
    ASSERT_GE(d.rec.syncs.size(), 2u);
    EXPECT_EQ(DSTAR_SYNC_EXACT, d.rec.syncs[1].kind);
    // Counted from the previous sync, so it shows where in the old count the new one turned up.
    EXPECT_EQ(10, d.rec.syncs[1].frameIndex);
    EXPECT_TRUE(d.rec.frameIsSync[10]);
    // Frame 21 now sits at position 11 of the new count; its sync is still recognised and
    // restarts the count once more, so the next sync is due at frame 42, past the 40 sent: no miss.
    ASSERT_EQ(3u, d.rec.syncs.size());
    EXPECT_EQ(11, d.rec.syncs[2].frameIndex);
    EXPECT_EQ(DSTAR_SYNC_EXACT, d.rec.syncs[2].kind);
    EXPECT_EQ(40u, d.rec.frameFirstByte.size());
}

TEST(EndPattern, OnlyAtTheStartOfAFrameSlot) {
    const struct {
        size_t offset;
        int ends;
        const char *why;
    } cases[] = {
        {0, 1, "at the start of a slot"},
        {8, 0, "inside a slot"},
        {48, 0, "second half of a slot"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bits = headerBits();
        // Five frames put the altered slot at position 5, far from the next sync due at 21, so no
        // miss can end the transmission in place of the pattern.
        append(bits, voiceBits(tx(), 0, 5));
        std::vector<uint8_t> slot(DSTAR_VOICE_FRAME_BITS, 0);
        // The pattern is 48 bits long, so 48 is the largest offset that still fits the 96-bit
        // slot.
        dstar_buildEndPattern(slot.data() + c.offset);
        append(bits, slot);
        Decoder d(NO_REALIGN);
        d.push(bits);
        EXPECT_EQ(c.ends, d.rec.ends);
        EXPECT_EQ(c.ends ? DSTAR_RX_HEADER_SEARCH : DSTAR_RX_VOICE, d.rx.state);
    }
}

TEST(EndPattern, FollowedByGarbageEndsOnce) {
    std::vector<uint8_t> bits = headerBits();
    append(bits, voiceBits(tx(), 0, 3));
    uint8_t end[DSTAR_END_PATTERN_BITS];
    dstar_buildEndPattern(end);
    bits.insert(bits.end(), end, end + sizeof end);
    // 80 slots of zeros. A decoder still in voice would run past the syncs due at frames 21, 42
    // and 63, reach the miss limit and report a second end.
    bits.insert(bits.end(), 96 * 80, 0);
    Decoder d;
    d.push(bits);
    EXPECT_EQ(1, d.rec.ends);
    // The sync event comes before the frame that carries it.
    EXPECT_EQ((std::vector<std::string>{"header", "sync", "frame", "frame", "frame", "end"}),
              d.rec.calls);
}

TEST(SyncPolicy, ValidationAndState) {
    const struct {
        DStarRxSyncPolicy policy;
        int result;
        const char *why;
    } cases[] = {
        // clang-format off
        {{.maxErrors = 2,  .missLimit = 3,   .realignEnabled = 1, .realignBits = 24},
         0,               "engine default"},
        {{.maxErrors = 24, .missLimit = 255, .realignEnabled = 0, .realignBits = 0},
         0,               "largest values, realign off"},
        {{.maxErrors = 25, .missLimit = 3,   .realignEnabled = 1, .realignBits = 24},
         DSTAR_ERR_RANGE, "maxErrors above 24"},
        {{.maxErrors = 2,  .missLimit = 3,   .realignEnabled = 1, .realignBits = 0},
         DSTAR_ERR_RANGE, "realign on with 0 bits"},
        {{.maxErrors = 2,  .missLimit = 3,   .realignEnabled = 1, .realignBits = 25},
         DSTAR_ERR_RANGE, "realign on with 25 bits"},
        {{.maxErrors = 2,  .missLimit = 3,   .realignEnabled = 0, .realignBits = 5},
         DSTAR_ERR_RANGE, "realign off with bits"},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DStarRxDecoder rx;
        dstarRx_init(&rx, nullptr);
        EXPECT_EQ(c.result, dstarRx_setSyncPolicy(&rx, &c.policy));
        if (c.result != 0) {
            // A rejected policy must not be stored even in part: maxErrors keeps the 0 it has
            // after dstarRx_init.
            EXPECT_EQ(0, rx.policy.maxErrors);
        }
    }
    DStarRxDecoder rx;
    dstarRx_init(&rx, nullptr);
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRx_setSyncPolicy(&rx, nullptr));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRx_setSyncPolicy(nullptr, nullptr));
    EXPECT_EQ(DSTAR_ERR_ARGUMENT, dstarRx_pushBits(&rx, nullptr, 1));
    // A null pointer is accepted as long as the length is 0.
    EXPECT_EQ(0, dstarRx_pushBits(&rx, nullptr, 0));
    // During a transmission the policy stays.
    Decoder d(ENGINE_DEFAULT);
    std::vector<uint8_t> bits = headerBits();
    // 64 preamble bits, 15 sync bits and 100 coded bits leave the decoder in the middle of
    // collecting the header.
    d.push(std::vector<uint8_t>(bits.begin(), bits.begin() + 64 + 15 + 100));
    ASSERT_EQ(DSTAR_RX_HEADER_COLLECT, d.rx.state);
    const DStarRxSyncPolicy other{
        .maxErrors = 5, .missLimit = 1, .realignEnabled = 0, .realignBits = 0};
    EXPECT_EQ(DSTAR_ERR_STATE, dstarRx_setSyncPolicy(&d.rx, &other));
    // Pushes the rest of the same header, which also shows that the refused call did not disturb
    // the collection.
    d.push(std::vector<uint8_t>(bits.begin() + 64 + 15 + 100, bits.end()));
    ASSERT_EQ(DSTAR_RX_VOICE, d.rx.state);
    EXPECT_EQ(DSTAR_ERR_STATE, dstarRx_setSyncPolicy(&d.rx, &other));
    EXPECT_EQ(2, d.rx.policy.maxErrors);
    EXPECT_EQ(24, d.rx.policy.realignBits);
    dstarRx_reset(&d.rx);
    EXPECT_EQ(24, d.rx.policy.realignBits) << "reset keeps the policy";
    // Back in the header search after the reset, the decoder accepts the policy it refused twice.
    EXPECT_EQ(0, dstarRx_setSyncPolicy(&d.rx, &other));
}

TEST(SyncDistance, CountsDifferingPositions) {
    uint8_t bits[DSTAR_VOICE_SYNC_BITS];
    std::memcpy(bits, DSTAR_VOICE_FRAME_SYNC, sizeof bits);
    EXPECT_EQ(0, dstar_syncDistance(bits));
    bits[0] ^= 1;
    bits[23] ^= 1;
    EXPECT_EQ(2, dstar_syncDistance(bits));
    // Inverting all 24 bits turns the 2 differing positions into matches and the other 22 into
    // differences.
    for (uint8_t &b : bits)
        b ^= 1;
    EXPECT_EQ(22, dstar_syncDistance(bits));
    // Sets the seven upper bits of one element and leaves bit 0 alone, so the distance must stay
    // at 22.
    bits[5] |= 0xFE; // only the lowest bit counts
    EXPECT_EQ(22, dstar_syncDistance(bits));
}

} // namespace
