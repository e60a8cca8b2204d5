// The ThumbDV device manager against the virtual dongle (run under with-emu, --delay-ms 5):
// encode and decode round trips, queue overflow, and replies neither lost nor duplicated while the
// read thread files them (the flush is tested against a dongle whose replies the test holds back,
// tests/vocoder/thumbdv_flush_test.cpp). One manager per process, so the cases share it in order.
// Requests go through the harness's vocoder lock as the engine's do, so a port the manager replaced
// is never written after it was closed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

constexpr int WAIT_MS = 20000; // generous: the machine is shared, Wine is slow
// The read thread's wait for each part of a reply: the emulator is a process of its own and can be
// descheduled far longer than a chip takes on a loaded machine (the service waits
// THUMBDV_REPLY_WAIT_MS).
constexpr uint32_t REPLY_WAIT_MS = 5000;

class ThumbDVManager : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        harness_captureLog();
        if (!harness_useEmulatorPort())
            return;
        ThumbDVManagerPorts ports = harness_portsWithReplyWait(REPLY_WAIT_MS);
        thumbDV_startWithPorts(&ports, harness_setVocoder);
        started_ = true;
    }
    void SetUp() override {
        if (!started_)
            GTEST_SKIP() << "needs the virtual dongle: run through ctest (with-emu)";
        ASSERT_NE(harness_vocoder(), nullptr);
        thumbDV_flush();
        from_ = harness_log().size();
    }
    // What the manager printed during a failed case says what it saw.
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "--- manager output during the case:\n%s---\n",
                         harness_log().substr(from_).c_str());
    }
    static bool started_;
    size_t from_ = 0;
};
bool ThumbDVManager::started_ = false;

double rms(const std::vector<int16_t> &samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

TEST_F(ThumbDVManager, StartConnectsAndHandsOverThePort) {
    std::string log = harness_log();
    EXPECT_NE(log.find("ConnectSerial\n"), std::string::npos);
    EXPECT_NE(log.find("CORVANE_DV_DEVICE state=connected\n"), std::string::npos);
    EXPECT_EQ(log.find("state=waiting"), std::string::npos);
}

TEST_F(ThumbDVManager, EncodeThenDecodeRoundTripKeepsTagsAndSpeech) {
    constexpr unsigned FRAMES = 25;
    for (unsigned i = 0; i < FRAMES; i++) {
        std::vector<int16_t> tone = harness_toneFrame(i);
        ASSERT_TRUE(harness_encode(tone.data(), 160, 500 + i)) << thumbDV_lastError();
    }
    std::vector<EncodedFrame> encoded = harness_collectEncoded(FRAMES, WAIT_MS);
    ASSERT_EQ(encoded.size(), FRAMES);
    for (unsigned i = 0; i < FRAMES; i++) {
        EXPECT_EQ(encoded[i].tag, 500 + i) << "frame " << i;
        EXPECT_EQ(encoded[i].ambe.size(), 9u) << "frame " << i;
    }
    EXPECT_EQ(thumbDV_outstanding(), 0u);

    for (const EncodedFrame &f : encoded)
        ASSERT_TRUE(harness_decode(f.ambe.data(), f.ambe.size()));
    std::vector<std::vector<int16_t>> speech = harness_collectDecoded(FRAMES, WAIT_MS);
    ASSERT_EQ(speech.size(), FRAMES);
    for (const auto &block : speech)
        EXPECT_EQ(block.size(), 160u);
    // The tone survives the vocoder: the last frames carry clearly audible speech energy.
    EXPECT_GT(rms(speech[FRAMES - 1]), 300.0);
    EXPECT_EQ(harness_count("stale_thumbdv_response", from_), 0u);
}

// A burst larger than the queue: the overflow warning for each dropped request, the same number of
// stale replies, and every other request answered once.
TEST_F(ThumbDVManager, DecodeBurstBeyondTheQueueDropsTheOldest) {
    constexpr unsigned BURST = THUMBDV_QUEUE_SIZE + 40;
    uint8_t ambe[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    for (unsigned i = 0; i < BURST; i++)
        ASSERT_TRUE(harness_decode(ambe, sizeof ambe));
    size_t dropped = harness_count("ThumbDV: request generation queue overflow", from_);
    std::vector<std::vector<int16_t>> blocks = harness_collectDecoded(BURST - dropped, WAIT_MS * 2);
    EXPECT_EQ(blocks.size(), BURST - dropped);
    EXPECT_EQ(harness_collectDecoded(1, 300).size(), 0u) << "no reply delivered twice";
    EXPECT_EQ(harness_count("stale_thumbdv_response type=decoded", from_), dropped);
    // Where writing is slower than the device's 5 ms a packet (Wine's serial line on a loaded
    // machine), the device keeps up with the burst and the queue never overflows: the counts above
    // still hold, but the overflow itself was not reached, which the run says instead of failing.
    if (dropped == 0)
        GTEST_SKIP() << "the device answered the " << BURST
                     << " requests as fast as they were written: no overflow to check";
}

// Requests and takes interleaved while the read thread files replies: every tag once, in order.
TEST_F(ThumbDVManager, InterleavedTrafficLosesAndDuplicatesNothing) {
    constexpr unsigned FRAMES = 150;
    std::vector<uint64_t> tags;
    std::vector<int16_t> tone = harness_toneFrame(3);
    uint8_t ambe[9] = {};
    unsigned decodedBlocks = 0;
    for (unsigned i = 0; i < FRAMES; i++) {
        ASSERT_TRUE(harness_encode(tone.data(), 160, 10000 + i));
        ASSERT_TRUE(harness_decode(ambe, sizeof ambe));
        for (EncodedFrame &f : harness_collectEncoded(FRAMES, 0))
            tags.push_back(f.tag);
        decodedBlocks += static_cast<unsigned>(harness_collectDecoded(FRAMES, 0).size());
    }
    for (EncodedFrame &f : harness_collectEncoded(FRAMES - tags.size(), WAIT_MS))
        tags.push_back(f.tag);
    decodedBlocks +=
        static_cast<unsigned>(harness_collectDecoded(FRAMES - decodedBlocks, WAIT_MS).size());
    ASSERT_EQ(tags.size(), FRAMES);
    for (unsigned i = 0; i < FRAMES; i++)
        ASSERT_EQ(tags[i], 10000 + i) << "position " << i;
    EXPECT_EQ(decodedBlocks, FRAMES);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
    EXPECT_EQ(harness_count("stale_thumbdv_response", from_), 0u);
    EXPECT_EQ(harness_count("state=disconnected", from_), 0u);
}

} // namespace
