// The ThumbDV device manager against a dongle played by the test on the far end of a serial line
// (tests/vocoder/fake_dongle.h) that answers every request at once: replies keep the tags of their
// requests in any mix of encode and decode traffic, and a dongle that stops taking bytes fails the
// write instead of holding the writer, after which the manager reconnects.
// One manager per process: the tests share it and run in the order written.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/vocoder/fake_dongle.h"
#include "tests/vocoder/manager_harness.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

constexpr int WAIT_MS = 20000;

SerialPeer *g_peer = nullptr;
FakeDongle *g_dongle = nullptr;

class ThumbDVPromptDongle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string reason;
        g_peer = serialPeer_create(&reason);
        if (!g_peer) {
            skipReason_ = "no serial line to play the dongle on: " + reason;
            return;
        }
        harness_captureLog();
        plat_envSet("CORVANE_DV_THUMBDV_SERIAL", serialPeer_devicePath(g_peer));
        g_dongle = new FakeDongle(g_peer);
        thumbDV_start(harness_setVocoder);
    }
    // The manager's threads run on to the end of the process; the dongle and the line stay.
    void SetUp() override {
        if (!g_peer)
            GTEST_SKIP() << skipReason_;
    }
    static std::string skipReason_;
};
std::string ThumbDVPromptDongle::skipReason_;

// At most this many requests wait for their replies at once, so the line never fills while the
// dongle's thread waits for a processor: a write that had to wait for room could meet the 50 ms
// write limit on a loaded machine, and fail a request that nothing else was wrong with.
constexpr uint32_t IN_FLIGHT = 4;

// Takes the replies that have come (into *frames, counting decoded blocks in *decoded) until
// fewer than IN_FLIGHT requests are outstanding; false when replies stop coming.
bool roomForARequest(std::vector<EncodedFrame> *frames, size_t *decoded) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    for (;;) {
        std::vector<EncodedFrame> got = harness_collectEncoded(256, 0);
        frames->insert(frames->end(), got.begin(), got.end());
        *decoded += harness_collectDecoded(256, 0).size();
        if (thumbDV_outstanding() < IN_FLIGHT)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        plat_sleepMs(1);
    }
}

// Encodes and decodes interleaved as fast as the dongle answers, a few requests in flight: every
// encoded reply carries the tag of its own request, none is stale, nothing is left outstanding.
TEST_F(ThumbDVPromptDongle, RepliesPairWithTheirRequests) {
    SerialPort *handle = harness_waitForVocoder(WAIT_MS);
    ASSERT_NE(handle, nullptr);
    const size_t from = harness_log().size();
    std::vector<int16_t> tone = harness_toneFrame(0);
    const uint8_t ambe[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    std::vector<EncodedFrame> frames;
    size_t decoded = 0;
    const uint64_t firstTag = 1000;
    const uint64_t count = 400;
    for (uint64_t tag = firstTag; tag < firstTag + count; ++tag) {
        ASSERT_TRUE(roomForARequest(&frames, &decoded))
            << "tag " << tag << ": " << thumbDV_outstanding() << " requests stay unanswered";
        ASSERT_TRUE(thumbDV_encode(handle, tone.data(), 160, tag)) << "tag " << tag;
        if (tag % 2 == 0) {
            ASSERT_TRUE(roomForARequest(&frames, &decoded))
                << "tag " << tag << ": " << thumbDV_outstanding() << " requests stay unanswered";
            ASSERT_TRUE(thumbDV_decode(handle, ambe, sizeof ambe)) << "tag " << tag;
        }
        std::vector<EncodedFrame> got = harness_collectEncoded(256, 0);
        frames.insert(frames.end(), got.begin(), got.end());
        decoded += harness_collectDecoded(256, 0).size();
    }
    std::vector<EncodedFrame> rest = harness_collectEncoded(count - frames.size(), WAIT_MS);
    frames.insert(frames.end(), rest.begin(), rest.end());
    decoded += harness_collectDecoded(count / 2 - decoded, WAIT_MS).size();

    ASSERT_EQ(frames.size(), count);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].tag, firstTag + i) << "reply " << i;
        if (i > 0) {
            EXPECT_EQ(uint8_t(frames[i].ambe[0]), uint8_t(frames[i - 1].ambe[0] + 1))
                << "reply " << i << " follows the previous one from the dongle";
        }
    }
    EXPECT_EQ(decoded, count / 2);
    EXPECT_EQ(harness_count("stale_thumbdv_response", from), 0u) << harness_log().substr(from);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
}

// The dongle stops taking bytes: the request write gives up, the request is withdrawn, the port is
// replaced, and the new one serves requests with the right tags.
TEST_F(ThumbDVPromptDongle, HeldLineFailsTheWriteAndReconnects) {
    SerialPort *handle = harness_waitForVocoder(WAIT_MS);
    ASSERT_NE(handle, nullptr);
    harness_collectEncoded(256, 1000);
    harness_collectDecoded(256, 0);
    ASSERT_EQ(thumbDV_pendingEncodes(), 0u);
    if (!serialPeer_holdDeviceOutput(g_peer, true))
        GTEST_SKIP() << "this serial line cannot hold the device's output";
    const size_t from = harness_log().size();

    struct Outcome {
        bool sent;
        uint32_t pending;
    };
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = done->get_future();
    std::thread writer([handle, done] {
        std::vector<int16_t> tone = harness_toneFrame(1);
        bool sent = thumbDV_encode(handle, tone.data(), 160, 7);
        done->set_value({sent, thumbDV_pendingEncodes()});
    });
    // A write without a time-out never comes back while the line is held.
    bool returned = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned)
        serialPeer_holdDeviceOutput(g_peer, false); // lets the stuck write finish
    writer.join();
    ASSERT_TRUE(returned) << "the encode write did not return while the line was held";
    Outcome o = outcome.get();
    EXPECT_FALSE(o.sent) << "a write that could not go out is a failed request";
    EXPECT_EQ(o.pending, 0u) << "the failed request was withdrawn";

    size_t disconnected =
        harness_waitFor("CORVANE_DV_DEVICE state=disconnected detail=", from, WAIT_MS);
    ASSERT_NE(disconnected, std::string::npos) << harness_log().substr(from);
    std::string log = harness_log();
    std::string detail = log.substr(disconnected, log.find('\n', disconnected) - disconnected);
    EXPECT_NE(detail.find("ThumbDV serial write failed"), std::string::npos) << detail;
    EXPECT_EQ(harness_count("ThumbDV write failed; scheduling reconnect", from), 1u);
    ASSERT_NE(harness_waitFor("CORVANE_DV_DEVICE state=connected\n", disconnected, WAIT_MS),
              std::string::npos)
        << harness_log().substr(from);
    serialPeer_holdDeviceOutput(g_peer, false);

    handle = harness_waitForVocoder(WAIT_MS);
    ASSERT_NE(handle, nullptr);
    std::vector<int16_t> tone = harness_toneFrame(2);
    for (uint64_t tag = 20; tag < 25; ++tag)
        ASSERT_TRUE(thumbDV_encode(handle, tone.data(), 160, tag)) << "tag " << tag;
    std::vector<EncodedFrame> frames = harness_collectEncoded(5, WAIT_MS);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].tag, 20 + i);
}

} // namespace
