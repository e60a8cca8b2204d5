// Late entry: locking onto a transmission whose radio header was missed, replay of the frames
// between the two syncs, and no false pick-ups on noise or silence.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/late_entry.h"
#include "waveform/dstar/voice_frame.h"

using namespace codec_support;

namespace {

// xorshift64*: fast, deterministic test randomness.
struct Random {
    // Must start nonzero: shifts and XORs of zero give zero, so a zero seed would yield zeros
    // forever. The tests here all pass nonzero seeds, which also makes every run repeat the same
    // noise.
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    // One output byte holds one bit, 0 or 1. Each 64-bit word is spent lowest bit first, and the
    // unused rest of the last word is dropped: 5000 bits take 79 words, the last giving 8.
    std::vector<uint8_t> bits(size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; i += 64) {
            const uint64_t word = next();
            for (size_t j = 0; j < 64 && i + j < n; ++j)
                out[i + j] = (word >> j) & 1;
        }
        return out;
    }
    // Keeps the top 53 bits and scales them by 2^-53, so the result lies in [0, 1) and 1.0 itself
    // cannot occur.
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Built once on first use, so the sent frames and the expected header text come from the same
// object.
const DStarTxHeader &tx() {
    static const DStarTxHeader header = txHeader(Station{});
    return header;
}

// 126 frames, so a frame number fits in one byte. Even the latest join below, reported from frame
// 43, still has a whole message superframe (42 to 62) and a whole header superframe (63 to 83)
// ahead of it.
constexpr size_t FRAMES = 21 * 6; // message, header, message, header, message, header
constexpr size_t TEN_MINUTES_BITS = 4800 * 600;

// A transmission joined `cut` bits into its voice frames, after random bits.
std::vector<uint8_t> joinedLate(size_t cut, uint64_t seed) {
    std::vector<uint8_t> bits = Random(seed).bits(5000);
    // The case that cuts 73 bits relies on this: one sync bit is then missing, and a random last
    // noise bit would supply it for about half of all seeds.
    std::fill(bits.end() - 24, bits.end(), 0); // noise cannot complete a cut sync
    const std::vector<uint8_t> voice = voiceBits(tx(), 0, FRAMES);
    // The cut counts bits, not frames, and must not exceed the voice length. No radio header is
    // put in front, so the syncs and slow data are all the receiver gets.
    bits.insert(bits.end(), voice.begin() + static_cast<std::ptrdiff_t>(cut), voice.end());
    uint8_t end[DSTAR_END_PATTERN_BITS];
    dstar_buildEndPattern(end);
    bits.insert(bits.end(), end, end + sizeof end);
    return bits;
}

TEST(LateEntry, OffByDefault) {
    DStarCodec codec;
    dstarCodec_init(&codec);
    // Initialised directly instead of through initCodec, so late entry keeps its default. Setting
    // a tolerant sync policy with realignment must not switch it on as a side effect.
    const DStarRxSyncPolicy policy{
        .maxErrors = 2, .missLimit = 3, .realignEnabled = 1, .realignBits = 24};
    ASSERT_EQ(0, dstarCodec_setRxSyncPolicy(&codec, &policy));
    // With nothing cut, every sync is intact in the stream, so an empty log comes from the setting
    // and not from a damaged signal.
    const RxLog log = feedBits(codec, joinedLate(0, 1));
    EXPECT_TRUE(log.entries.empty()) << "a transmission without its header is not heard";
}

TEST(LateEntry, LocksOnSecondSyncAndReplaysEverySinceTheFirst) {
    const struct {
        // Voice bits removed from the front. A frame has 96 bits and its last 24 hold the sync in
        // every 21st frame, so frame 0's sync covers bits 72 to 95: a cut of 72 keeps it whole, a
        // cut of 73 loses its first bit.
        size_t cut;
        size_t firstFrame; // first frame reported: the one behind the first complete sync
        const char *why;
    } cases[] = {
        {0, 1, "joined at frame 0: its sync is the first"},
        {72, 1, "joined at the first bit of frame 0's sync"},
        {73, 22, "frame 0's sync incomplete: frame 21's is the first"},
        {95, 22, "only the last bit of frame 0's sync"},
        {96 * 10 + 5, 22, "joined mid-superframe"},
        {96 * 21 + 72, 22, "joined exactly at the sync of frame 21"},
        {96 * 40, 43, "joined late in the second superframe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        DStarCodec codec;
        initCodec(codec, true);
        const RxLog log = feedBits(codec, joinedLate(c.cut, 7 + c.cut));
        EXPECT_EQ(0, log.failures);
        std::vector<uint8_t> numbers;
        std::vector<bool> syncFlags;
        for (const Logged &l : log.entries) {
            if (l.events.voiceValid) {
                // The sent frames carry their own number in the first voice byte, which lets the
                // loop below detect loss, repetition and wrong order.
                numbers.push_back(l.events.ambe[0]);
                syncFlags.push_back(l.events.syncFrame != 0);
            }
        }
        // Counts the replayed frames together with the live ones. A cut of 0 expects 126 - 1 =
        // 125, a cut of 96 * 40 expects 126 - 43 = 83; without the replay, the frames between the
        // first sync and the lock would be absent.
        ASSERT_EQ(FRAMES - c.firstFrame, numbers.size()) << "frames lost or repeated";
        for (size_t i = 0; i < numbers.size(); ++i) {
            const size_t frame = c.firstFrame + i;
            ASSERT_EQ(frame & 0xFF, numbers[i]) << "frame " << frame << " out of order";
            // The sync flag must follow the frame number in replayed frames too: set for 21, 42,
            // 63 and so on, clear for the others.
            EXPECT_EQ(frame % 21 == 0, syncFlags[i]) << "frame " << frame;
        }
        const std::vector<DStarSyncEvent> syncs = log.syncEvents();
        ASSERT_FALSE(syncs.empty());
        for (const DStarSyncEvent &e : syncs)
            EXPECT_EQ(DSTAR_SYNC_EXACT, e.kind);
        // The two header lists are kept apart by source: false selects headers received by radio,
        // true those rebuilt from slow data.
        EXPECT_TRUE(log.headers(false).empty()) << "no radio header was received";
        EXPECT_FALSE(log.headers(true).empty()) << "header from slow data";
        for (const std::string &h : log.headers(true))
            EXPECT_EQ(headerText(tx().header), h);
        EXPECT_FALSE(log.messages().empty());
        // The end pattern added by joinedLate must close the late-entered transmission exactly
        // once.
        EXPECT_EQ(1u, log.ends());
    }
}

// After days of listening the bit counter steps back by whole rings; locking still works across
// that step.
TEST(LateEntry, LocksAcrossTheBitCounterWrap) {
    // The counter steps back when it reaches 2^31: here in the noise, between the two syncs
    // (the first ends 5096 bits in, the lock comes 2016 bits later) and after the lock.
    for (uint32_t bitsBeforeWrap : {2048u, 6144u, 8192u}) {
        SCOPED_TRACE(bitsBeforeWrap);
        DStarCodec codec;
        initCodec(codec, true);
        // Counting from the start of the feed, frame 0's sync ends at bit 5000 + 96 = 5096 and the
        // lock comes at 7112. So a distance of 2048 wraps in the noise, 6144 between the two syncs
        // and 8192 after the lock.
        codec.rx.late.written = 0x80000000u - bitsBeforeWrap; // ring index 0, ring "full"
        const RxLog log = feedBits(codec, joinedLate(0, bitsBeforeWrap));
        EXPECT_EQ(FRAMES - 1, log.voiceFrames());
        // The feed is over 17000 bits long, more than the largest distance of 8192, so a counter
        // still below 2^31 at the end proves that it stepped back.
        EXPECT_LT(codec.rx.late.written, 0x80000000u);
    }
}

// Embeds two bare syncs in random bits, without real voice frames, so that their distance and the
// errors in the second are the only things that decide. One superframe is 21 * 96 = 2016 bits.
TEST(LateEntry, LockNeedsTwoExactSyncsOneSuperframeApart) {
    const struct {
        size_t gap; // bits from the end of the first sync to the end of the second
        int secondErrors;
        bool locks;
        const char *why;
    } cases[] = {
        {2016, 0, true, "exactly one superframe"},
        {2015, 0, false, "one bit short"},
        {2017, 0, false, "one bit long"},
        {4032, 0, false, "two superframes (a sync missing in between)"},
        {2016, 1, false, "second sync with one bit error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The first sync ends at bit 3000, the second at 3000 + gap, and 500 bits follow. The seed
        // depends on the gap alone, so both 2016 cases share the same noise and differ just in the
        // flipped bit.
        std::vector<uint8_t> bits = Random(c.gap + 31).bits(3000 + c.gap + 500);
        std::memcpy(bits.data() + 3000 - 24, DSTAR_VOICE_FRAME_SYNC, 24);
        uint8_t *second = bits.data() + 3000 + c.gap - 24;
        std::memcpy(second, DSTAR_VOICE_FRAME_SYNC, 24);
        for (int i = 0; i < c.secondErrors; ++i)
            second[7] ^= 1;
        DStarCodec codec;
        initCodec(codec, true);
        const RxLog log = feedBits(codec, bits);
        EXPECT_EQ(c.locks, log.voiceFrames() > 0);
        // A refused lock must leave no trace: neither replayed voice nor a sync event may be
        // reported.
        EXPECT_EQ(c.locks, log.syncEvents().size() > 0);
    }
}

// Feeds one complete transmission to two codecs that differ in the late entry setting. Both must
// report the same events at the same bit positions, so the late path may not add, delay or
// duplicate anything after a normal start.
TEST(LateEntry, WithRadioHeaderNothingChanges) {
    const std::vector<uint8_t> bits = transmissionBits(tx(), FRAMES);
    DStarCodec off;
    initCodec(off, false);
    DStarCodec on;
    initCodec(on, true);
    const RxLog a = feedBits(off, bits);
    const RxLog b = feedBits(on, bits);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].bit, b.entries[i].bit);
        // Comparing raw bytes covers every field of the events, including ones added later, but
        // also any padding between them.
        EXPECT_EQ(0, std::memcmp(&a.entries[i].events, &b.entries[i].events, sizeof(DStarRxEvents)))
            << "entry " << i;
    }
}

// Nothing at all may come out of ten minutes of noise or silence with late entry on.
void expectNothing(const RxLog &log, const char *what) {
    EXPECT_EQ(0, log.failures) << what;
    EXPECT_EQ(0u, log.voiceFrames()) << what;
    EXPECT_TRUE(log.syncEvents().empty()) << what;
    EXPECT_TRUE(log.headers(false).empty() && log.headers(true).empty()) << what;
    // The strictest check, since it forbids entries of any kind. The ones before it tell what sort
    // of event slipped through.
    EXPECT_TRUE(log.entries.empty()) << what;
}

TEST(LateEntry, NoFalsePickUpOnTenMinutesOfRandomBits) {
    DStarCodec codec;
    initCodec(codec, true);
    const RxLog log = feedBits(codec, Random(2024).bits(TEN_MINUTES_BITS));
    // Shows that the whole stream was processed; otherwise an empty log would prove nothing.
    EXPECT_EQ(TEN_MINUTES_BITS, log.bits);
    expectNothing(log, "random bits");
}

TEST(LateEntry, NoFalsePickUpOnTenMinutesOfGaussianNoiseOrSilence) {
    const size_t samples = TEN_MINUTES_BITS * GMSK_SAMPLES_PER_SYMBOL;
    std::vector<float> noise(samples);
    Random random(99);
    // Box-Muller: each pair of uniform numbers gives a radius and an angle, and from them two
    // independent normal samples, scaled to a standard deviation of 0.3.
    for (size_t i = 0; i + 1 < samples; i += 2) {
        // Taking 1 - uniform() moves the range to (0, 1], which keeps the logarithm finite.
        const double r = std::sqrt(-2.0 * std::log(1.0 - random.uniform()));
        const double a = 6.283185307179586 * random.uniform();
        noise[i] = static_cast<float>(0.3 * r * std::cos(a));
        noise[i + 1] = static_cast<float>(0.3 * r * std::sin(a));
    }
    DStarCodec codec;
    initCodec(codec, true);
    const RxLog log = feedSamples(codec, noise, false);
    // The demodulator recovers the bit clock from noise here, so the count may fall slightly short
    // of the nominal 2,880,000 bits.
    EXPECT_GT(log.bits, TEN_MINUTES_BITS - 100);
    expectNothing(log, "Gaussian noise");

    // A fresh codec, so that no state left by the noise run affects the silence run.
    DStarCodec quiet;
    initCodec(quiet, true);
    expectNothing(feedSamples(quiet, std::vector<float>(samples, 0.0f), false), "silence");
}

} // namespace
