// The loss totals go in front of the final line end of a formatted line, or not at all.
#include "waveform/engine/loss_counters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(LossCounters, AppendedBeforeTheLineEnd) {
    struct Case {
        std::string line;
        size_t size; // buffer size (0: roomy)
        LossCounts counts;
        bool appended;
        std::string expected;
        const char *why;
    };
    const std::string fields0 = " queue_drops=0 reports_dropped=0 log_lines_dropped=0 "
                                "capture_drops=0\n";
    // clang-format off
    const Case cases[] = {
        {"CORVANE_DV_METRIC v=2 a=1\n", 0, {0, 0, 0, 0}, true,
         "CORVANE_DV_METRIC v=2 a=1" + fields0, "zeros are printed too"},
        {"X\n", 0, {7, 1, 12345678901234ull, 3}, true,
         "X queue_drops=7 reports_dropped=1 log_lines_dropped=12345678901234 capture_drops=3\n",
         "each counter in its own field, in order, 64-bit"},
        {"no line end", 0, {1, 1, 1, 1}, false, "no line end", "a text without its line end"},
        {"", 0, {1, 1, 1, 1}, false, "", "an empty text"},
        {"X\n", 2 + fields0.size() - 1, {0, 0, 0, 0}, false, "X\n",
         "one byte short of the terminator: unchanged"},
        {"X\n", 2 + fields0.size(), {0, 0, 0, 0}, true, "X" + fields0, "exactly fits"},
    };
    // clang-format on
    for (const Case &c : cases) {
        char buffer[512];
        const size_t size = c.size ? c.size : sizeof buffer;
        ASSERT_LE(size, sizeof buffer);
        std::memcpy(buffer, c.line.c_str(), c.line.size() + 1);
        EXPECT_EQ(lossCounts_append(&c.counts, buffer, size), c.appended) << c.why;
        EXPECT_EQ(std::string(buffer), c.expected) << c.why;
    }
}

} // namespace
