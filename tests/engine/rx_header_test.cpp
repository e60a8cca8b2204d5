// A radio header only the improved chain's soft search finds (one wrong frame-sync bit): the
// receive pipeline reports it once, before the over's first voice frame, and the over still
// counts and decodes every frame (the frame behind the confirming sync comes one bit later).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

class EngineRxHeader : public ::testing::Test {
  protected:
    void TearDown() override { tearDownEngine(); }
};

// duration_ms of the over's summary line; -1 without one.
long overDuration(const World &w) {
    const auto summary = w.logLines("event=rx_summary");
    if (summary.size() != 1)
        return -1;
    const size_t at = summary[0].find("duration_ms=");
    return at == std::string::npos ? -1 : std::stol(summary[0].substr(at + 12));
}

TEST_F(EngineRxHeader, ASoftFoundHeaderComesFirstAndNoFrameIsLost) {
    setUpEngine(testConfig());
    feedReceive(transmissionSamples(60));
    const long clean = overDuration(world());
    ASSERT_GT(clean, 0);
    tearDownEngine();
    for (size_t wrongBit : {size_t{2}, size_t{9}}) {
        setUpEngine(testConfig());
        feedReceive(transmissionSamplesWrongSync(60, wrongBit));
        const World &w = world();
        ASSERT_FALSE(w.reports.empty()) << "wrong bit " << wrongBit;
        EXPECT_EQ("rx_header N0CALL", w.reports.front()) << "wrong bit " << wrongBit;
        EXPECT_EQ("rx_end", w.reports.back()) << "wrong bit " << wrongBit;
        EXPECT_EQ(60u, w.decodes) << "wrong bit " << wrongBit << ": every voice frame decoded";
        const auto summary = w.logLines("event=rx_summary");
        ASSERT_EQ(1u, summary.size()) << "wrong bit " << wrongBit;
        EXPECT_NE(std::string::npos, summary[0].find("voice_frames=60 "))
            << "wrong bit " << wrongBit << ": " << summary[0];
        EXPECT_NE(std::string::npos, summary[0].find("end=end mycall=N0CALL"))
            << "wrong bit " << wrongBit << ": " << summary[0];
        // The over starts at its header: one frame (20 ms) later than the exact search's, when
        // the first sync confirmed the soft search's header.
        EXPECT_EQ(clean - 20, overDuration(w)) << "wrong bit " << wrongBit;
        tearDownEngine();
    }
}

} // namespace
