// Request bookkeeping of the ThumbDV manager without a device: pairing replies with requests,
// generations (flush), queue overflow, outstanding counts, backend names.
#include "waveform/vocoder/thumbdv_requests.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

// The marker becomes the first AMBE byte, so a test that later takes the frame can tell which
// reply was paired with which request. The buffer starts at the full channel packet size and is
// then cut to the length the builder returned, so the size passed on is the real packet length.
std::vector<uint8_t> channelReply(uint8_t marker) {
    uint8_t ambe[9] = {marker, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> packet(DV3000_CHANNEL_PACKET_SIZE);
    packet.resize(dv3000_buildChannelReply(ambe, packet.data(), packet.size()));
    return packet;
}

// Only sample 0 differs from silence: it identifies the block when it comes back out of the
// decoded list.
std::vector<uint8_t> speechReply(int16_t first) {
    std::vector<int16_t> samples(160, 0);
    samples[0] = first;
    std::vector<uint8_t> packet(DV3000_SPEECH_REPLY_SIZE(160));
    packet.resize(dv3000_buildSpeechReply(samples.data(), 160, packet.data(), packet.size()));
    return packet;
}

// Returns the manager's verdict: true when the reply was paired with a waiting request, false when
// it was dropped as stale.
bool fileChannel(uint8_t marker) {
    std::vector<uint8_t> p = channelReply(marker);
    return thumbDV_fileReply(DV3000_TYPE_CHANNEL, p.data(), p.size());
}

// The request queues, reply lists and read permits belong to the manager and outlive a single
// case, so each case has to start by clearing what the previous one left in them.
class ThumbDVRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(thumbDV_requestsInit());
        harness_captureLog();
        thumbDV_requestsReset();
        thumbDV_flush();
        // Noting a request adds a read permit, and several cases never wait for theirs. Left over,
        // those permits would satisfy the waits in the permit case without its own requests having
        // added any.
        thumbDV_drainReadPermits();
        // Taken last, so that warnings counted from here belong to the case itself and not to
        // earlier cases or to the clean-up above.
        from_ = harness_log().size();
    }
    size_t from_ = 0;
};

TEST_F(ThumbDVRequests, RepliesCarryTheirRequestsTagsInOrder) {
    for (uint64_t tag = 40; tag < 45; tag++)
        thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, tag);
    // The decode request leaves both counts at 5: the pending and the outstanding figures cover
    // encode requests only.
    thumbDV_noteRequest(THUMBDV_QUEUE_DECODE, 0);
    EXPECT_EQ(thumbDV_pendingEncodes(), 5u);
    EXPECT_EQ(thumbDV_outstanding(), 5u);

    // Filing moves each request from pending to the reply list. Pending falls from 5 to 0 while
    // outstanding stays at 5, until the takes below bring it to 0.
    for (uint8_t m = 0; m < 5; m++)
        EXPECT_TRUE(fileChannel(m)) << "reply " << int(m);
    std::vector<uint8_t> speech = speechReply(1234);
    EXPECT_TRUE(thumbDV_fileReply(DV3000_TYPE_SPEECH, speech.data(), speech.size()));
    EXPECT_EQ(thumbDV_pendingEncodes(), 0u);
    EXPECT_EQ(thumbDV_outstanding(), 5u) << "replies waiting in the list still count";

    for (uint64_t tag = 40; tag < 45; tag++) {
        uint8_t ambe[9];
        uint64_t got = 0;
        ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &got), 9u);
        EXPECT_EQ(got, tag);
        EXPECT_EQ(ambe[0], tag - 40) << "the bytes of the reply that answered this request";
    }
    int16_t samples[160];
    ASSERT_EQ(thumbDV_takeDecoded(samples), 160u);
    EXPECT_EQ(samples[0], 1234);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
    uint8_t ambe[9];
    // With the list empty the take returns 0 bytes; the tag pointer may be null here.
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, nullptr), 0u);
    EXPECT_EQ(thumbDV_takeDecoded(samples), 0u);
}

TEST_F(ThumbDVRequests, RepliesWithoutARequestAreStale) {
    struct Case {
        uint8_t type;
        const char *why;
    } cases[] = {
        {DV3000_TYPE_CHANNEL, "encoded reply, empty encode queue"},
        {DV3000_TYPE_SPEECH, "decoded reply, empty decode queue"},
        {DV3000_TYPE_CONTROL, "control replies are never filed"},
    };
    // One channel packet serves all three types, because the type argument alone selects the
    // queue, and neither queue holds a request yet.
    std::vector<uint8_t> packet = channelReply(0);
    for (const Case &c : cases)
        EXPECT_FALSE(thumbDV_fileReply(c.type, packet.data(), packet.size())) << c.why;
    // An encode request does not make a speech reply match.
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1);
    std::vector<uint8_t> speech = speechReply(1);
    EXPECT_FALSE(thumbDV_fileReply(DV3000_TYPE_SPEECH, speech.data(), speech.size()));
    // The refused speech reply must not use up the encode request, which is still owed its own
    // answer.
    EXPECT_EQ(thumbDV_pendingEncodes(), 1u);
}

TEST_F(ThumbDVRequests, FlushMakesEarlierRepliesStaleAndLaterOnesMatch) {
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1);
    // At the flush, request 1 is answered and listed while request 2 is still waiting for its
    // reply, so both places that outstanding counts are covered.
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 2);
    EXPECT_TRUE(fileChannel(1)); // answered before the flush: in the list, drained by the flush
    thumbDV_flush();
    EXPECT_EQ(thumbDV_outstanding(), 0u) << "neither the queued request nor the listed reply";
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 3);
    // Request 2 no longer counts, but the device still owes its reply, so the manager has to
    // remember it ahead of request 3.
    EXPECT_EQ(thumbDV_pendingEncodes(), 1u);
    // This reply uses up the entry kept for request 2. If the flush had simply forgotten that
    // entry, marker 2 would be handed out under tag 3.
    EXPECT_FALSE(fileChannel(2)) << "the reply to request 2 arrives after the flush";
    EXPECT_TRUE(fileChannel(3));
    uint8_t ambe[9];
    uint64_t tag = 0;
    ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
    EXPECT_EQ(tag, 3u);
    EXPECT_EQ(ambe[0], 3);
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 0u);
}

// 257 outstanding requests: the oldest is dropped with a warning. Its reply still comes first and
// must be dropped, or every later reply would carry the tag of the request before it.
TEST_F(ThumbDVRequests, OverflowDropsOldestAndKeepsLaterPairsAligned) {
    // The bound is inclusive, so one request more than the queue holds is noted. Tag 1000 is the
    // one dropped, and 1001 up to 1000 + THUMBDV_QUEUE_SIZE remain.
    for (uint64_t tag = 0; tag <= THUMBDV_QUEUE_SIZE; tag++)
        thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1000 + tag);
    EXPECT_EQ(harness_count("ThumbDV: request generation queue overflow", from_), 1u);
    EXPECT_EQ(thumbDV_pendingEncodes(), THUMBDV_QUEUE_SIZE);

    EXPECT_FALSE(fileChannel(0)) << "the reply owed to the dropped request";
    // Each reply is taken as soon as it is filed, so the reply list never holds more than one. The
    // marker is the low byte of the tag offset: offset 256 gives marker 0, which is why the
    // comparison below casts as well.
    for (uint64_t tag = 1; tag <= THUMBDV_QUEUE_SIZE; tag++) {
        ASSERT_TRUE(fileChannel(static_cast<uint8_t>(tag))) << "reply " << tag;
        uint8_t ambe[9];
        uint64_t got = 0;
        ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &got), 9u);
        ASSERT_EQ(got, 1000 + tag);
        ASSERT_EQ(ambe[0], static_cast<uint8_t>(tag));
    }
    EXPECT_EQ(thumbDV_outstanding(), 0u);
}

TEST_F(ThumbDVRequests, ResetForgetsWhatTheOldDeviceOwed) {
    // One request too many again, so that a reply to the dropped request is owed when the reset
    // comes.
    for (uint64_t tag = 0; tag <= THUMBDV_QUEUE_SIZE; tag++)
        thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, tag);
    // Unlike a flush, a reset also clears the replies still owed. Otherwise the first reply below
    // would be dropped as the answer to the overflowed request 0, and tag 77 would stay
    // unanswered.
    thumbDV_requestsReset();
    EXPECT_EQ(thumbDV_pendingEncodes(), 0u);
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 77);
    EXPECT_TRUE(fileChannel(7)) << "a new device's first reply answers the new request";
    uint8_t ambe[9];
    uint64_t tag = 0;
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
    EXPECT_EQ(tag, 77u);
}

TEST_F(ThumbDVRequests, EachRequestAddsOneReadPermit) {
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1);
    thumbDV_noteRequest(THUMBDV_QUEUE_DECODE, 0);
    // Encode and decode requests share one permit count: the wait does not say which kind of reply
    // it is for.
    EXPECT_TRUE(thumbDV_waitReadPermit());
    EXPECT_TRUE(thumbDV_waitReadPermit());
    EXPECT_TRUE(thumbDV_drainReadPermits());
}

TEST_F(ThumbDVRequests, RefusedRequestsSendNothing) {
    // The buffer really holds 256 samples, so the 256-sample case is refused for its count and not
    // for a short buffer.
    int16_t samples[256] = {};
    uint8_t ambe[9] = {};
    SerialPort fake{}; // never written: every case is refused before the write
    // The calls run while this array is being initialised, so all of them have returned before the
    // loop checks the first result.
    struct Case {
        bool sent;
        const char *why;
    } cases[] = {
        {thumbDV_encode(nullptr, samples, 160, 1), "encode without a handle"},
        {thumbDV_encode(&fake, nullptr, 160, 1), "encode without samples"},
        {thumbDV_encode(&fake, samples, 0, 1), "encode of 0 samples"},
        {thumbDV_encode(&fake, samples, 256, 1), "encode of 256 samples"},
        {thumbDV_decode(nullptr, ambe, 9), "decode without a handle"},
        {thumbDV_decode(&fake, ambe, 8), "decode of 8 bytes"},
        {thumbDV_decode(&fake, nullptr, 9), "decode without bytes"},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(c.sent) << c.why;
    // A refused encode that left an entry behind would take the next real reply and shift every
    // later tag by one.
    EXPECT_EQ(thumbDV_pendingEncodes(), 0u);
}

TEST(ThumbDVBackend, NamesAfterCleanUp) {
    // 0 means the name is accepted and -1 that it is not. Names are cleaned before they are
    // compared: " dv / 3000 " becomes "dv3000" and matches, while "- _" becomes empty and counts
    // as no backend given.
    struct Case {
        const char *name;
        int expected;
        const char *why;
    } cases[] = {
        {"ThumbDV", 0, "case is folded"},
        {"thumb-dv", 0, "dashes are removed"},
        {"Thumb_DV", 0, "underscores are removed"},
        {"DV-3000", 0, "the chip name"},
        {" dv / 3000 ", 0, "spaces and slashes are removed"},
        {"Hardware", 0, "the generic name"},
        {"", 0, "no backend given"},
        {"- _", 0, "empty after clean-up"},
        {nullptr, 0, "absent"},
        {"dv3001", -1, "a different chip"},
        {"ambe", -1, "not a backend name"},
        {"thumbdvx", -1, "names match whole"},
        {"thumb", -1, "a prefix is not enough"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(thumbDV_isKnownBackend(c.name), c.expected) << c.why;
    EXPECT_STREQ(thumbDV_backendName(), "thumbdv");
    EXPECT_TRUE(thumbDV_needsSerialPort());
}

} // namespace

namespace {

// A request whose write failed is taken back: the replies that follow pair with the requests that
// were really sent.
TEST_F(ThumbDVRequests, WithdrawnRequestLeavesPairingAligned) {
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1);
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 2);
    // Withdrawing removes the newest entry of the queue. Removing the oldest would drop request 1,
    // which was sent, and its reply would then come back under tag 2.
    thumbDV_withdrawRequest(THUMBDV_QUEUE_ENCODE); // the write of 2 failed
    EXPECT_EQ(thumbDV_pendingEncodes(), 1u);
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 3);
    thumbDV_noteRequest(THUMBDV_QUEUE_DECODE, 0);
    thumbDV_withdrawRequest(THUMBDV_QUEUE_DECODE);
    // Requests 1 and 3 are left in the encode queue, so marker 0x11 pairs with tag 1 and 0x33 with
    // tag 3.
    EXPECT_TRUE(fileChannel(0x11));
    EXPECT_TRUE(fileChannel(0x33));
    EXPECT_FALSE(fileChannel(0x44)) << "no request is left for a third reply";
    std::vector<uint8_t> speech = speechReply(5);
    EXPECT_FALSE(thumbDV_fileReply(DV3000_TYPE_SPEECH, speech.data(), speech.size()))
        << "the withdrawn decode request is not answered";
    const struct {
        uint64_t tag;
        uint8_t marker;
    } expected[] = {{1, 0x11}, {3, 0x33}};
    for (const auto &e : expected) {
        uint8_t ambe[9];
        uint64_t tag = 0;
        ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
        EXPECT_EQ(tag, e.tag);
        EXPECT_EQ(ambe[0], e.marker);
    }
    // Withdrawing from an empty queue changes nothing.
    thumbDV_withdrawRequest(THUMBDV_QUEUE_ENCODE);
    // Both remaining requests were answered above, so the queue was already empty. The count is
    // unsigned, and going below zero would turn it into a huge number of pending requests.
    EXPECT_EQ(thumbDV_pendingEncodes(), 0u);
}

} // namespace
