// The encoded list's buffering lines: each time the list is released ("Encoded Buffering is now
// FALSE") or runs dry ("Encoded list now buffering") counts, and the line is printed the first 5
// times and every 100th. A process of its own, so the counts start at zero.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

// One encoded frame through the list: request, reply (releases the list), take, take again (runs
// it dry), as during a transmission.
void oneFrame() {
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 1);
    uint8_t ambe[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> packet(DV3000_CHANNEL_PACKET_SIZE);
    packet.resize(dv3000_buildChannelReply(ambe, packet.data(), packet.size()));
    ASSERT_TRUE(thumbDV_fileReply(DV3000_TYPE_CHANNEL, packet.data(), packet.size()));
    uint64_t tag = 0;
    ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
    ASSERT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 0u);
}

TEST(ThumbDVBufferingLines, FirstFiveAndEveryHundredth) {
    ASSERT_TRUE(thumbDV_requestsInit());
    thumbDV_requestsReset();
    harness_captureLog();
    struct Case {
        unsigned frames; // frames so far
        size_t lines;    // lines of each kind so far
        const char *why;
    } cases[] = {
        {1, 1, "the first transition"},
        {5, 5, "the first five"},
        {6, 5, "the sixth is held back"},
        {99, 5, "up to the 99th"},
        {100, 6, "the 100th"},
        {199, 6, ""},
        {200, 7, "the 200th"},
        {1000, 15, "every 100th up to 1000"},
    };
    unsigned done = 0;
    for (const Case &c : cases) {
        for (; done < c.frames; ++done)
            oneFrame();
        EXPECT_EQ(harness_count("Encoded Buffering is now FALSE\n"), c.lines) << c.why;
        EXPECT_EQ(harness_count("Encoded list now buffering\n"), c.lines) << c.why;
    }
    thumbDV_drainReadPermits();
}

} // namespace
