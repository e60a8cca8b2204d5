// The ThumbDV device manager against a dongle played by the test on the far end of a serial line
// (tests/vocoder/fake_dongle.h) that answers every request at once: replies keep the tags of their
// requests in any mix of encode and decode traffic, and a dongle that stops taking bytes fails the
// write instead of holding the writer, after which the manager reconnects.
// One manager per process: the tests share it and run in the order written. Requests go through
// the harness's vocoder lock as the engine's do, so a port the manager replaced is never used, and
// each case first waits until the dongle answers again, so one case's failure does not spill
// into the next.
//
// The dongle is a thread of this process: on a loaded machine it can be late by far more than a
// chip is. So the read thread waits up to REPLY_WAIT_MS per reply part (the service waits
// THUMBDV_REPLY_WAIT_MS), and the traffic case keeps few requests in flight, so that no write
// ever waits for the dongle to read and the 50 ms write time-out fires only on a held line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// Bounded waits, generous for a loaded machine: a reply, a reconnection, a log line.
constexpr int WAIT_MS = 30000;
// The read thread's wait for each part of a reply. A request withdrawn after a failed write
// leaves the read thread waiting this long before the port can be retired.
constexpr uint32_t REPLY_WAIT_MS = 5000;
// Requests in flight at most: 8 of the largest packets (332 bytes) are far less than a
// pseudo-terminal holds unread in either direction (about 20 KB), so no write has to wait for
// the dongle's thread to read.
constexpr size_t IN_FLIGHT = 8;
// The tag of the request that checks the dongle answers before a case.
constexpr uint64_t PROBE_TAG = 900000;

SerialPeer *g_peer = nullptr;
FakeDongle *g_dongle = nullptr;

// Waits until one encode request goes out on the port the manager handed over and its reply comes
// back, with nothing else outstanding: the manager serves requests. Replies left over from an
// earlier case are taken and dropped. false after WAIT_MS.
bool dongleAnswers() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    std::vector<int16_t> tone = harness_toneFrame(0);
    while (std::chrono::steady_clock::now() < end) {
        harness_collectDecoded(256, 0);
        harness_collectEncoded(256, 0);
        // A failed port is refused until the device thread replaced it (about once a second).
        if (harness_waitForVocoder(WAIT_MS) && harness_encode(tone.data(), 160, PROBE_TAG)) {
            for (;;) {
                std::vector<EncodedFrame> got = harness_collectEncoded(1, 2000);
                if (got.empty())
                    break;
                if (got[0].tag == PROBE_TAG && thumbDV_pendingEncodes() == 0)
                    return true;
            }
        }
        plat_sleepMs(50);
    }
    return false;
}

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
        ThumbDVManagerPorts ports = harness_portsWithReplyWait(REPLY_WAIT_MS);
        thumbDV_startWithPorts(&ports, harness_setVocoder);
    }
    // The manager's threads run on to the end of the process; the dongle and the line stay.
    void SetUp() override {
        if (!g_peer)
            GTEST_SKIP() << skipReason_;
        logFrom_ = harness_log().size();
        ASSERT_TRUE(dongleAnswers()) << "the dongle does not answer through the manager";
    }
    // What the manager printed during a failed case says what it saw.
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "--- manager output during the case:\n%s---\n",
                         harness_log().substr(logFrom_).c_str());
    }
    size_t logFrom_ = 0;
    static std::string skipReason_;
};
std::string ThumbDVPromptDongle::skipReason_;

// Takes the replies waiting; with timeoutMs > 0 waits that long for at least one. false when none
// came.
bool takeReplies(std::vector<EncodedFrame> *frames, size_t *decoded, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<EncodedFrame> got = harness_collectEncoded(256, 0);
        size_t blocks = harness_collectDecoded(256, 0).size();
        frames->insert(frames->end(), got.begin(), got.end());
        *decoded += blocks;
        if (!got.empty() || blocks > 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        plat_sleepMs(1);
    }
}

// Encodes and decodes interleaved as fast as the dongle answers (up to IN_FLIGHT requests
// outstanding): every encoded reply carries the tag of its own request, none is stale, nothing is
// left outstanding.
TEST_F(ThumbDVPromptDongle, RepliesPairWithTheirRequests) {
    const size_t from = harness_log().size();
    std::vector<int16_t> tone = harness_toneFrame(0);
    const uint8_t ambe[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    std::vector<EncodedFrame> frames;
    size_t decoded = 0;
    size_t sent = 0;
    const uint64_t firstTag = 1000;
    const uint64_t count = 400;
    for (uint64_t tag = firstTag; tag < firstTag + count; ++tag) {
        const bool withDecode = tag % 2 == 0;
        for (int request = 0; request < (withDecode ? 2 : 1); ++request) {
            while (sent - (frames.size() + decoded) >= IN_FLIGHT)
                ASSERT_TRUE(takeReplies(&frames, &decoded, WAIT_MS))
                    << "no reply within " << WAIT_MS << " ms; " << sent << " requests sent, tag "
                    << tag;
            if (request == 0)
                ASSERT_TRUE(harness_encode(tone.data(), 160, tag)) << "encode, tag " << tag;
            else
                ASSERT_TRUE(harness_decode(ambe, sizeof ambe)) << "decode, tag " << tag;
            ++sent;
            takeReplies(&frames, &decoded, 0);
        }
    }
    if (frames.size() < count) {
        std::vector<EncodedFrame> rest = harness_collectEncoded(count - frames.size(), WAIT_MS);
        frames.insert(frames.end(), rest.begin(), rest.end());
    }
    if (decoded < count / 2)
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
    EXPECT_EQ(harness_count("scheduling reconnect", from), 0u) << harness_log().substr(from);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
}

// The dongle stops taking bytes: the request write gives up, the request is withdrawn, the port is
// replaced, and the new one serves requests with the right tags.
TEST_F(ThumbDVPromptDongle, HeldLineFailsTheWriteAndReconnects) {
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
    std::thread writer([done] {
        std::vector<int16_t> tone = harness_toneFrame(1);
        bool sent = harness_encode(tone.data(), 160, 7);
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

    ASSERT_NE(harness_waitForVocoder(WAIT_MS), nullptr);
    std::vector<int16_t> tone = harness_toneFrame(2);
    for (uint64_t tag = 20; tag < 25; ++tag)
        ASSERT_TRUE(harness_encode(tone.data(), 160, tag)) << "tag " << tag;
    std::vector<EncodedFrame> frames = harness_collectEncoded(5, WAIT_MS);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].tag, 20 + i);
}

} // namespace
