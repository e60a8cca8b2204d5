// The ThumbDV device manager's flush against a dongle played by the test on the far end of a serial
// line (tests/vocoder/fake_dongle.h) that keeps its replies back until the test lets them go. So
// each case decides how many replies of the flushed requests the read thread has filed when the
// flush comes (those are drained with the result list) and how many arrive after it (those are
// dropped as stale); neither kind is ever delivered, and requests after the flush pair with their
// own replies. One manager per process: the cases run in turn on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/vocoder/fake_dongle.h"
#include "tests/vocoder/manager_harness.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

// Bounded waits, generous for a loaded machine: a reply, a count the dongle or manager reaches.
constexpr int WAIT_MS = 30000;
// The read thread's wait for each part of a reply: it sits in a read while the dongle holds the
// reply, which must not count as a dongle that stopped answering.
constexpr uint32_t REPLY_WAIT_MS = 30000;
constexpr unsigned BEFORE = 12; // requests sent before the flush
constexpr unsigned AFTER = 6;   // requests sent after it

const uint8_t AMBE[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};

struct Case {
    ThumbDVQueueKind kind;
    // Replies let go and filed before the flush. Only encode cases can have some: the filing
    // shows in thumbDV_pendingEncodes, and nothing shows a filed decoded reply without taking it.
    unsigned filedBeforeFlush;
    const char *why;
};

// clang-format off
const Case CASES[] = {
    {THUMBDV_QUEUE_ENCODE, 0,      "every reply still held at the flush: all arrive stale"},
    {THUMBDV_QUEUE_ENCODE, 5,      "five filed and drained by the flush, the rest arrive stale"},
    {THUMBDV_QUEUE_ENCODE, BEFORE, "all filed before the flush: drained, none stale"},
    {THUMBDV_QUEUE_DECODE, 0,      "decode replies still held at the flush: all arrive stale"},
};
// clang-format on

// Polls until value() == expected; false after WAIT_MS.
template <typename F> bool reaches(F value, size_t expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (value() != expected) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        plat_sleepMs(2);
    }
    return true;
}

bool sendRequest(ThumbDVQueueKind kind, const std::vector<int16_t> &tone, uint64_t tag) {
    return kind == THUMBDV_QUEUE_ENCODE ? harness_encode(tone.data(), 160, tag)
                                        : harness_decode(AMBE, sizeof AMBE);
}

TEST(ThumbDVFlush, RepliesOfFlushedRequestsAreNeverDeliveredAndLaterRequestsPair) {
    std::string reason;
    static SerialPeer *peer = serialPeer_create(&reason); // stays open for the manager
    if (!peer)
        GTEST_SKIP() << "no serial line to play the dongle on: " << reason;
    harness_captureLog();
    plat_envSet("CORVANE_DV_THUMBDV_SERIAL", serialPeer_devicePath(peer));
    FakeDongle dongle(peer);
    ThumbDVManagerPorts ports = harness_portsWithReplyWait(REPLY_WAIT_MS);
    thumbDV_startWithPorts(&ports, harness_setVocoder);
    ASSERT_NE(harness_waitForVocoder(WAIT_MS), nullptr) << harness_log();
    const std::vector<int16_t> tone = harness_toneFrame(0);

    uint64_t tagBase = 100;
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.why);
        const bool encode = c.kind == THUMBDV_QUEUE_ENCODE;
        const char *stale = encode ? "CORVANE_DSTAR_DIAG stale_thumbdv_response type=encoded\n"
                                   : "CORVANE_DSTAR_DIAG stale_thumbdv_response type=decoded\n";
        const size_t from = harness_log().size();

        dongle.holdReplies();
        for (unsigned i = 0; i < BEFORE; i++)
            ASSERT_TRUE(sendRequest(c.kind, tone, tagBase + i)) << "request " << i;
        ASSERT_TRUE(reaches([&] { return dongle.heldCount(); }, BEFORE))
            << "the dongle holds " << dongle.heldCount() << " replies";
        dongle.releaseHeld(c.filedBeforeFlush);
        if (encode) {
            ASSERT_TRUE(
                reaches([] { return thumbDV_pendingEncodes(); }, BEFORE - c.filedBeforeFlush))
                << "pending encodes: " << thumbDV_pendingEncodes();
        }

        thumbDV_flush();
        EXPECT_EQ(thumbDV_outstanding(), 0u) << "flushed requests no longer count";
        EXPECT_EQ(thumbDV_pendingEncodes(), 0u);
        dongle.stopHolding();

        const uint64_t afterBase = tagBase + BEFORE;
        for (unsigned i = 0; i < AFTER; i++)
            ASSERT_TRUE(sendRequest(c.kind, tone, afterBase + i)) << "request " << i;
        // The flushed requests' replies come first on the line, so once the later ones are
        // filed every stale one has been judged.
        if (encode) {
            std::vector<EncodedFrame> frames = harness_collectEncoded(AFTER, WAIT_MS);
            ASSERT_EQ(frames.size(), AFTER);
            for (unsigned i = 0; i < AFTER; i++)
                EXPECT_EQ(frames[i].tag, afterBase + i)
                    << "position " << i << ": no reply of the flushed generation is delivered";
        } else {
            EXPECT_EQ(harness_collectDecoded(AFTER, WAIT_MS).size(), AFTER);
        }
        EXPECT_EQ(harness_count(stale, from), BEFORE - c.filedBeforeFlush)
            << harness_log().substr(from);
        EXPECT_EQ(harness_collectEncoded(1, 200).size(), 0u) << "nothing left over";
        EXPECT_EQ(harness_collectDecoded(1, 0).size(), 0u) << "nothing left over";
        EXPECT_EQ(thumbDV_outstanding(), 0u);
        EXPECT_EQ(harness_count("state=disconnected", from), 0u) << harness_log().substr(from);
        tagBase += 100;
    }
}

} // namespace
