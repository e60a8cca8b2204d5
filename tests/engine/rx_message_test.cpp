// Messages the receive pipeline reports to the radio: with the improved chain only confirmed ones
// (clean, or repeated within the over), so an over whose message was heard only with weak bits
// reports none and a wrong weak reception never reaches the radio; the plain chain reports every
// message it decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

const std::string RIGHT = "rx_message Engine under test";

class EngineRxMessage : public ::testing::Test {
  protected:
    void TearDown() override { tearDownEngine(); }
};

enum class Faint {
    None,
    Weak,  // frame 3's slow data at a tenth of the level: right bits, but weak
    Wrong, // a few bits of frame 4's slow data turned over, faintly: a wrong character, weak
};

// The samples of a transmission whose message superframes (0, 2, ...) are damaged as listed.
std::vector<float> over(size_t frames, const std::vector<Faint> &superframes) {
    std::vector<float> samples = transmissionSamples(frames);
    for (size_t s = 0; s < superframes.size(); ++s) {
        const size_t first = 2 * s * 21; // message superframes are the even ones
        if (superframes[s] == Faint::Weak) {
            for (size_t i = transmissionSampleOf(first + 3, 73);
                 i < transmissionSampleOf(first + 3, 95); ++i)
                samples[i] *= 0.1f;
        } else if (superframes[s] == Faint::Wrong) {
            for (size_t i = transmissionSampleOf(first + 4, 82);
                 i < transmissionSampleOf(first + 4, 86); ++i)
                samples[i] *= -0.15f;
        }
    }
    return samples;
}

TEST_F(EngineRxMessage, OnlyConfirmedMessagesReachTheRadio) {
    // clang-format off
    const struct {
        size_t frames;                 // 42: one message superframe, 63: two
        std::vector<Faint> superframes;
        bool improved;
        size_t reported;               // reports of the right message
        const char *why;
    } cases[] = {
        {63, {},                        true,  2, "both receptions clean"},
        {42, {Faint::Weak},             true,  0, "heard once, weak: not the station's yet"},
        {42, {Faint::Wrong},            true,  0, "heard once, weak and wrong"},
        {63, {Faint::Weak},             true,  1, "the second reception is clean"},
        {63, {Faint::Wrong},            true,  1, "a wrong weak one, then a clean one"},
        {63, {Faint::Weak, Faint::Weak}, true,  1, "two weak ones that agree: the second confirms"},
        {42, {Faint::Weak},             false, 1, "the plain chain reports what it decodes"},
    };
    // clang-format on
    for (const auto &c : cases) {
        EngineConfig config = testConfig();
        config.rxFilter = c.improved;
        setUpEngine(config);
        feedReceive(over(c.frames, c.superframes));
        const World &w = world();
        ASSERT_FALSE(w.reports.empty()) << c.why;
        EXPECT_EQ("rx_header N0CALL", w.reports.front()) << c.why;
        EXPECT_EQ("rx_end", w.reports.back()) << c.why;
        EXPECT_EQ(c.reported, w.countReports(RIGHT)) << c.why;
        EXPECT_EQ(c.reported, w.countReports("rx_message")) << c.why << ": no other text";
        tearDownEngine();
    }
}

// The faint damage does what the cases above rely on: the codec still completes the message, the
// weak copy right and the wrong one with another character.
TEST_F(EngineRxMessage, FaintSlowDataStillCompletesTheMessage) {
    // clang-format off
    const struct { Faint faint; bool right; const char *why; } cases[] = {
        {Faint::Weak,  true,  "weak but right"},
        {Faint::Wrong, false, "weak and wrong"},
    };
    // clang-format on
    for (const auto &c : cases) {
        EngineConfig config = testConfig();
        config.rxFilter = false;
        setUpEngine(config);
        feedReceive(over(42, {c.faint}));
        const World &w = world();
        EXPECT_EQ(1u, w.countReports("rx_message")) << c.why;
        EXPECT_EQ(c.right ? 1u : 0u, w.countReports(RIGHT)) << c.why;
        tearDownEngine();
    }
}

} // namespace
