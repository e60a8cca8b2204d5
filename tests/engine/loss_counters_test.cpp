// The loss totals go in front of a given field or of the final line end, or not at all.
#include "waveform/engine/loss_counters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(LossCounters, InsertedInFrontOfTheFieldOrTheLineEnd) {
    struct Case {
        std::string line;
        const char *before;
        size_t size; // buffer size (0: roomy)
        LossCounts counts;
        bool inserted;
        std::string expected;
        const char *why;
    };
    // Begins with a blank and has no line end. Inserted into "X\n" it needs zeros.size() + 3
    // bytes: the X, the line end and the terminator. That is the size of the case that just fits,
    // and the case before it offers one byte less.
    const std::string zeros = " queue_drops=0 reports_dropped=0 log_lines_dropped=0 "
                              "capture_drops=0";
    // clang-format off
    const Case cases[] = {
        {"CORVANE_DV_METRIC v=2 a=1\n", nullptr, 0, {0, 0, 0, 0}, true,
         "CORVANE_DV_METRIC v=2 a=1" + zeros + "\n", "zeros are printed too, at the end"},
        {"X\n", nullptr, 0, {7, 1, 12345678901234ull, 3}, true,
         "X queue_drops=7 reports_dropped=1 log_lines_dropped=12345678901234 capture_drops=3\n",
         "each counter in its own field, in order, 64-bit"},
        {"S a=1 end=end mycall=W1AW\n", " end=", 0, {0, 0, 0, 0}, true,
         "S a=1" + zeros + " end=end mycall=W1AW\n", "in front of the end field of a summary"},
        {"S a=1 mycall=W1AW\n", " end=", 0, {0, 0, 0, 0}, true,
         "S a=1 mycall=W1AW" + zeros + "\n", "no such field: at the end"},
        {"no line end", nullptr, 0, {1, 1, 1, 1}, false, "no line end", "no line end"},
        {"", nullptr, 0, {1, 1, 1, 1}, false, "", "an empty text"},
        {"X\n", nullptr, 2 + zeros.size(), {0, 0, 0, 0}, false, "X\n",
         "one byte short of the terminator: unchanged"},
        {"X\n", nullptr, 3 + zeros.size(), {0, 0, 0, 0}, true, "X" + zeros + "\n",
         "exactly fits"},
    };
    // clang-format on
    for (const Case &c : cases) {
        char buffer[512];
        // The size told to the function may be smaller than the real array, so the tight cases can
        // test the limit while the array itself has room.
        const size_t size = c.size ? c.size : sizeof buffer;
        ASSERT_LE(size, sizeof buffer);
        // Copies the terminator too, since the function finds the end of the text by it.
        std::memcpy(buffer, c.line.c_str(), c.line.size() + 1);
        // A refused insertion must leave the text as it was, so the buffer is compared after false
        // as well as after true.
        EXPECT_EQ(lossCounts_insert(&c.counts, buffer, size, c.before), c.inserted) << c.why;
        EXPECT_EQ(std::string(buffer), c.expected) << c.why;
    }
}

} // namespace
