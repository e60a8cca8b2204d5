// Transmit frame ring and scheduler: which frame fills each slot, refused and dropped frames,
// pulls that send frames while TX4 runs low, and the end pattern with the shaper's tail.
#include <gtest/gtest.h>

#include <vector>

#include "waveform/common/log.h"
#include "waveform/dstar/codec.h"
#include "waveform/engine/tx_frame_scheduler.h"

namespace {

// Owns a modulator, the TX4 ring and a reset scheduler, wired together. The members point at each
// other (tx4 at storage, m at tx4), so a Fixture must stay where it was built and not be copied.
struct Fixture {
    GMSK_MOD *mod = gmskMod_create();
    // One element more than the 76800 samples that FullTx4RefusesWithoutWriting takes as the
    // ring's capacity.
    std::vector<float> storage = std::vector<float>(76801);
    CircularFloatBuffer tx4{};
    TxModulator m{};
    TxFrameScheduler frames{};
    Fixture() {
        circularFloat_init(&tx4, storage.data(), static_cast<uint32_t>(storage.size()), "TX4");
        m = TxModulator{mod, &tx4};
        txFrames_reset(&frames, &m);
    }
    ~Fixture() { gmskMod_destroy(mod); }
    // Goes straight to the voice state without a header, so TX4 starts empty and a test counts
    // voice frames alone.
    void voice() { frames.state = TX_FRAMES_VOICE; }
};

// Offers one frame whose slot tag is q. The first AMBE byte repeats the low eight bits of the tag,
// the rest is filler.
void add(TxFrameScheduler &f, uint64_t q) {
    uint8_t ambe[9] = {static_cast<uint8_t>(q), 1, 2, 3, 4, 5, 6, 7, 8};
    txRing_add(&f, q, ambe, true);
}

TEST(EngineTxFrames, SlotsTakeTheirFrameOrNull) {
    // Tags 0, 1, 3 while slot 2 is due: slot 2 gets the null pattern, then 3 goes in slot 3.
    Fixture x;
    x.voice();
    for (uint64_t q : {0, 1, 3})
        add(x.frames, q);
    // The counters are running totals: the last row's 2 and 2 mean one more underflow and one more
    // null frame than in the row before.
    struct Step {
        uint32_t underflows;
        uint32_t nullFrames;
        uint32_t ringCount;
        const char *why;
    } steps[] = {
        {0, 0, 2, "slot 0 takes tag 0"},          {0, 0, 1, "slot 1 takes tag 1"},
        {1, 1, 1, "slot 2: nothing, null frame"}, {1, 1, 0, "slot 3 takes tag 3"},
        {2, 2, 0, "slot 4: empty ring"},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(txFrames_sendVoiceFrame(&x.frames, &x.m)) << s.why;
        EXPECT_EQ(x.frames.underflows, s.underflows) << s.why;
        EXPECT_EQ(x.frames.nullFrames, s.nullFrames) << s.why;
        EXPECT_EQ(x.frames.ringCount, s.ringCount) << s.why;
    }
    // A null frame uses up its slot like a real one, so three tags and two gaps move the sequence
    // from 0 to 5 and count as five frames sent.
    EXPECT_EQ(x.frames.nextSequence, 5u);
    EXPECT_EQ(x.frames.framesSent, 5u);
    // One frame is 96 bits at 5 samples per bit, which makes 480 samples, null frames included.
    EXPECT_EQ(circularFloat_count(&x.tx4), 5u * 480);
}

TEST(EngineTxFrames, RingRefusesAndDrops) {
    // Each case sets the slot due, adds its tags in order and then checks the counters.
    // nextSequence is the value before the adds, nextAfter the one expected afterwards.
    struct Case {
        std::vector<uint64_t> tags;
        uint64_t nextSequence;
        uint32_t sequenceErrors, overflows, ringCount;
        uint64_t nextAfter;
        const char *why;
    } cases[] = {
        {{6, 5}, 0, 1, 0, 1, 0, "tag 5 after 6 is refused"},
        {{2, 2}, 0, 1, 0, 1, 0, "the same tag twice"},
        {{3}, 4, 1, 0, 0, 4, "older than the slot due"},
        {[] {
             std::vector<uint64_t> t;
             // The bound is inclusive, so this makes one tag more than the ring holds. Adding the
             // last one pushes out tag 0, and slot 1 becomes the next due.
             for (uint64_t q = 0; q <= TX_FRAME_RING_SIZE; ++q)
                 t.push_back(q);
             return t;
         }(),
         0, 0, 1, TX_FRAME_RING_SIZE, 1, "a full ring drops its oldest and skips its slot"},
    };
    for (const Case &c : cases) {
        Fixture x;
        x.voice();
        // Must be set before the adds: tag 3 is late only because slot 4 is already due.
        x.frames.nextSequence = c.nextSequence;
        for (uint64_t q : c.tags)
            add(x.frames, q);
        EXPECT_EQ(x.frames.sequenceErrors, c.sequenceErrors) << c.why;
        EXPECT_EQ(x.frames.overflows, c.overflows) << c.why;
        EXPECT_EQ(x.frames.ringCount, c.ringCount) << c.why;
        EXPECT_EQ(x.frames.nextSequence, c.nextAfter) << c.why;
    }
}

TEST(EngineTxFrames, RingIgnoresFramesOutsideTheStream) {
    // Before a stream starts and after its end pattern is queued, a frame has no slot to go to, so
    // the ring has to stay empty.
    for (uint32_t state : {TX_FRAMES_IDLE, TX_FRAMES_END}) {
        Fixture x;
        x.frames.state = state;
        add(x.frames, 0);
        EXPECT_EQ(x.frames.ringCount, 0u) << "state " << state;
    }
    Fixture header;
    header.frames.state = TX_FRAMES_HEADER;
    add(header.frames, 0);
    EXPECT_EQ(header.frames.prerollFrames, 1u) << "frames arriving during the header are preroll";
}

TEST(EngineTxFrames, HeaderThenVoiceWithoutGap) {
    Fixture x;
    DStarCodec codec;
    dstarCodec_init(&codec);
    ASSERT_EQ(dstarCodec_setStation(&codec, "N0CALL", nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    DStarTxHeader header;
    ASSERT_EQ(dstarCodec_buildTxHeader(&codec, &header), 0);
    // Starting writes the whole preamble and header to TX4 at once: 1875 bits at 5 samples each,
    // 9375 samples, before anything is pulled.
    ASSERT_TRUE(txFrames_start(&x.frames, &x.m, &header));
    EXPECT_EQ(x.frames.state, TX_FRAMES_HEADER);
    EXPECT_EQ(circularFloat_count(&x.tx4), 1875u * 5) << "1200 preamble bits + 675";
    EXPECT_EQ(x.frames.preambleSamples, 6000u);
    float out[128];
    uint32_t total = 0;
    // 73 pulls take 9344 samples and leave 31. Pull 74 needs 128, so a voice frame has to be
    // appended first, which ends the header state after 9472 samples.
    while (x.frames.state == TX_FRAMES_HEADER) {
        const uint32_t n = txFrames_pull(&x.frames, &x.m, out, 128);
        ASSERT_EQ(n, 128u) << "every pull is full: the first frame follows the header at once";
        total += n;
    }
    EXPECT_EQ(x.frames.framesSent, 1u);
    EXPECT_EQ(total, 9375u / 128 * 128 + 128);
    // The end pattern waits for an empty ring.
    add(x.frames, 1);
    // Slot 0 went out during the pulls, so tag 1 is the frame now due and still has to be sent.
    EXPECT_FALSE(txFrames_queueEnd(&x.frames, &x.m));
    txRing_discardAll(&x.frames);
    const uint32_t before = circularFloat_count(&x.tx4);
    ASSERT_TRUE(txFrames_queueEnd(&x.frames, &x.m));
    EXPECT_EQ(x.frames.state, TX_FRAMES_END);
    // 48 bits of end pattern at 5 samples each are 240 samples. The flush samples after them push
    // the last bits out of the shaping filter.
    EXPECT_EQ(circularFloat_count(&x.tx4), before + 48 * 5 + GMSK_FLUSH_SAMPLES)
        << "the end pattern and the shaper's tail";
    EXPECT_FALSE(txFrames_queueEnd(&x.frames, &x.m)) << "once";
}

TEST(EngineTxFrames, FullTx4RefusesWithoutWriting) {
    Fixture x;
    x.voice();
    // Leaves 400 free places, fewer than the 480 a frame needs. The frame must be refused as a
    // whole, since half a frame in TX4 would put the receiver out of step.
    for (uint32_t i = 0; i < 76800 - 400; ++i)
        circularFloat_write(&x.tx4, 0.0f);
    EXPECT_FALSE(txFrames_sendVoiceFrame(&x.frames, &x.m));
    EXPECT_EQ(x.frames.overflows, 1u);
    EXPECT_EQ(x.frames.framesSent, 0u);
    EXPECT_EQ(circularFloat_count(&x.tx4), 76800u - 400);
}

} // namespace
