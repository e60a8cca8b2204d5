// Response routing: delivery to the right waiter, late and duplicate responses, malformed frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/radio_link/fakes.h"
#include "waveform/common/alloc.h"
#include "waveform/radio_link/traffic_cop_responses.h"

namespace {

// Exercises the list that pairs numbered command responses with their waiters, and the routing of
// R lines into it. A sequence number is added first; a delivered text is then held in its entry
// until pendingList_wait takes it or gives up, and both ways remove the entry. Each fixture test
// gets a fresh list, and take wraps the wait, copying the text and freeing the original. The last
// test covers the response timeout alone and needs no list.
struct ListFixture : ::testing::Test {
    PendingList list;
    void SetUp() override { ASSERT_TRUE(pendingList_init(&list)); }
    void TearDown() override { pendingList_destroy(&list); }
    // Waits (long enough that a delivered response is always there) and returns the text or
    // "<none>".
    std::string take(uint32_t sequence, uint32_t timeoutMs = 2000) {
        char *text = pendingList_wait(&list, sequence, timeoutMs);
        if (!text)
            return "<none>";
        std::string copy = text;
        utils_free(text);
        return copy;
    }
};

TEST_F(ListFixture, RoutedLinesReachTheirWaiter) {
    struct Case {
        const char *line;
        uint32_t waiter;
        // True means the line has the right shape, not that someone received it: the R18 row is
        // well formed, yet waiter 17 gets nothing.
        bool wellFormed;
        const char *delivered; // what the waiter gets, "<none>" when nothing
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {"R17|0|", 17, true, "0|", "code 0, a bar and nothing after it"},
        {"R17|0", 17, true, "0", "code only"},
        {"R17|", 17, true, "", "empty response text"},
        {"R5|50000015|unknown", 5, true, "50000015|unknown", "code and message"},
        {"R4294967295|0", 4294967295u, true, "0", "largest number"},
        {"R18|0", 17, true, "<none>", "another command's response is not delivered"},
        {"R17", 17, false, "<none>", "ends right after its number"},
        {"R|0", 17, false, "<none>", "no number"},
        {"R4294967313|0", 17, false, "<none>", "2^32 + 17 overflows: not response 17"},
        {"R-17|0", 17, false, "<none>", "signed"},
        {"R 17|0", 17, false, "<none>", "leading space"},
        {"R17 |0", 17, false, "<none>", "space before the bar"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ASSERT_TRUE(pendingList_add(&list, c.waiter));
        startTranscript();
        EXPECT_EQ(tc_routeResponseLine(&list, c.line, false), c.wellFormed) << c.why;
        // Taken before the wait below, because a row that times out adds a message of its own to
        // the transcript.
        const std::string printed = transcriptText();
        EXPECT_EQ(printed, c.wellFormed ? "" : "Status Processor: malformed response frame\n")
            << c.why;
        // Rows that expect nothing wait 1 ms instead of 2000, so they do not each cost two
        // seconds.
        EXPECT_EQ(take(c.waiter, strcmp(c.delivered, "<none>") ? 2000 : 1), c.delivered) << c.why;
        stopTranscript();
        EXPECT_EQ(pendingList_count(&list), 0u) << c.why;
    }
}

TEST_F(ListFixture, DiagnosticsPrintEveryResponse) {
    ASSERT_TRUE(pendingList_add(&list, 3));
    startTranscript();
    EXPECT_TRUE(tc_routeResponseLine(&list, "R3|0|ok", true));
    // Nobody waits for 9, yet the line is printed and still counts as well formed.
    EXPECT_TRUE(tc_routeResponseLine(&list, "R9|1", true));
    EXPECT_EQ(transcriptText(), "CORVANE_DV_DIAG setup_rx sequence=3 response=\"0|ok\"\n"
                                "CORVANE_DV_DIAG setup_rx sequence=9 response=\"1\"\n");
    stopTranscript();
    EXPECT_EQ(take(3), "0|ok");
}

TEST_F(ListFixture, ADuplicateResponseKeepsTheFirstText) {
    ASSERT_TRUE(pendingList_add(&list, 7));
    EXPECT_TRUE(pendingList_deliver(&list, 7, "0|first"));
    EXPECT_FALSE(pendingList_deliver(&list, 7, "0|second")) << "dropped, not overwriting";
    EXPECT_EQ(take(7), "0|first");
    EXPECT_EQ(pendingList_count(&list), 0u);
}

TEST_F(ListFixture, LateResponsesAreDroppedSilently) {
    ASSERT_TRUE(pendingList_add(&list, 11));
    startTranscript();
    EXPECT_EQ(take(11, 1), "<none>");
    EXPECT_EQ(transcriptText(), "Traffic Cop: timed out waiting for command response 11\n");
    // Starts a new, empty capture, so the timeout message just checked does not count against the
    // silence expected next.
    startTranscript();
    EXPECT_FALSE(pendingList_deliver(&list, 11, "0"));
    EXPECT_TRUE(tc_routeResponseLine(&list, "R11|0", false));
    EXPECT_EQ(transcriptText(), "") << "no message for a response nobody waits for";
    stopTranscript();
    EXPECT_EQ(pendingList_count(&list), 0u);
}

TEST_F(ListFixture, WaitersTakeOnlyTheirOwnResponses) {
    ASSERT_TRUE(pendingList_add(&list, 1));
    ASSERT_TRUE(pendingList_add(&list, 2));
    ASSERT_TRUE(pendingList_add(&list, 3));
    std::string second;
    // The thread may start waiting before or after the deliveries; the result is the same because
    // the list keeps the text. second may be read only after the join.
    std::thread waiter([&] { second = take(2); });
    EXPECT_TRUE(pendingList_deliver(&list, 3, "0|three"));
    EXPECT_TRUE(pendingList_deliver(&list, 2, "0|two"));
    waiter.join();
    EXPECT_EQ(second, "0|two");
    EXPECT_EQ(take(3), "0|three");
    EXPECT_EQ(take(1, 1), "<none>");
    EXPECT_EQ(pendingList_count(&list), 0u);
}

TEST(ResponseDeadline, FourToFiveSecondsRoundedUp) {
    struct Case {
        uint32_t microseconds;
        uint32_t expectedMs;
    };
    // The rows fit five seconds less the given microseconds, rounded up to whole milliseconds: 999
    // leaves 4999001, which gives 5000, and 1000 leaves 4999000, which gives 4999. 2000000 gives
    // the same 4001 as 999999 instead of 3000.
    const Case cases[] = {{0, 5000},      {1, 5000},      {999, 5000},    {1000, 4999},
                          {500000, 4500}, {999999, 4001}, {2000000, 4001}};
    for (const Case &c : cases)
        EXPECT_EQ(tc_responseTimeoutMs(c.microseconds), c.expectedMs) << c.microseconds;
}

} // namespace
