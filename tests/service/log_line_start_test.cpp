// Lines for the client start on a line of their own: a "CORVANE_" text written while the output is
// mid-line (left there by formatted or raw output, such as the open console prompt) gets a line end
// first, and only then.
#include "tests/support/log_capture.h"
#include "waveform/common/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs short sequences of formatted and raw writes through the log, with its sink appending to a
// string, and compares the complete text with the expected one. The rows cover what the log must
// remember between calls: whether the last byte written, by either function, was a line feed. Only
// the first row begins with a prefixed text, so no later row depends on the line position its
// predecessor left.
struct Write {
    bool raw; // log_rawWrite instead of logPrintf
    const char *text;
};

// The writes of a row go to one output in order. The expected text is compared whole, so a missing
// line end, a doubled one and one in the wrong place all fail.
struct Case {
    std::vector<Write> writes;
    std::string expected;
    const char *why;
};

// Starts with a line feed but ends in a colour sequence, so the output stays mid-line after it.
const char PROMPT[] = "\n\x1b[92mWaveform -->\x1b[33m";
// Brings its own line feed, so a second READY directly behind the first needs nothing inserted.
const char READY[] = "CORVANE_DV_READY mode=DSTR\n";

TEST(LogLineStart, ClientLinesStartOnTheirOwnLine) {
    // clang-format off
    const Case cases[] = {
        {{{false, READY}},                              READY, "nothing written yet"},
        {{{false, PROMPT}, {false, READY}},             std::string(PROMPT) + "\n" + READY,
         "behind the open prompt"},
        {{{false, "done\n"}, {false, READY}},           std::string("done\n") + READY,
         "after a whole line"},
        {{{false, "a\r\n"}, {false, READY}},            std::string("a\r\n") + READY,
         "CR LF ends a line"},
        {{{false, "a\r"}, {false, READY}},              std::string("a\r\n") + READY,
         "CR alone does not"},
        {{{true, "typed"}, {false, READY}},             std::string("typed\n") + READY,
         "behind raw echo"},
        {{{false, "x"}, {true, "\r\n"}, {false, READY}}, std::string("x\r\n") + READY,
         "raw echo that ended the line"},
        {{{false, PROMPT}, {false, "more text\n"}},     std::string(PROMPT) + "more text\n",
         "other text is not moved"},
        {{{false, "partial"}, {false, "xCORVANE_DV_ERROR\n"}},
                                                        "partialxCORVANE_DV_ERROR\n",
         "only a text that starts with the prefix"},
        {{{false, "partial"}, {false, "CORVANE"}},     "partialCORVANE", "a shorter text"},
        {{{false, "abc"}, {false, ""}, {true, ""}, {false, READY}},
                                                        std::string("abc\n") + READY,
         "empty writes change nothing"},
        {{{false, PROMPT}, {false, READY}, {false, READY}},
                                                        std::string(PROMPT) + "\n" + READY + READY,
         "one line end only"},
        {{{false, "x"}, {false, "CORVANE_DV_ERROR a\nCORVANE_DV_ERROR b\n"}},
                                                        "x\nCORVANE_DV_ERROR a\nCORVANE_DV_ERROR b\n",
         "a text of several lines"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string output;
        // The sink keeps a pointer to this iteration's string, so it must be detached before the
        // string goes out of scope.
        log_setSink(logCapture_appendSink, &output);
        for (const Write &w : c.writes) {
            if (w.raw)
                EXPECT_TRUE(log_rawWrite(w.text, strlen(w.text))) << c.why;
            else
                logPrintf("%s", w.text);
        }
        log_setSink(nullptr, nullptr);
        // For "a\r" followed by READY the text is "a\r\n" and then READY: the inserted line feed
        // completes the CR that was left open.
        EXPECT_EQ(output, c.expected) << c.why;
    }
}

// A null pointer is refused when bytes are claimed, yet a zero-length write with it succeeds.
// Neither call may send anything to the sink.
TEST(LogLineStart, RawWriteRefusesMissingBytes) {
    std::string output;
    log_setSink(logCapture_appendSink, &output);
    EXPECT_FALSE(log_rawWrite(nullptr, 3));
    EXPECT_TRUE(log_rawWrite(nullptr, 0));
    log_setSink(nullptr, nullptr);
    EXPECT_EQ(output, "");
}

} // namespace
