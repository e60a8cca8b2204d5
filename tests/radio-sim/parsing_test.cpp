// The text rules of radio-sim on their own: C escapes, recorded fields, scenario lines.
#include "tools/radio-sim/scenario.h"
#include "tools/radio-sim/text.h"

#include <gtest/gtest.h>

namespace {

TEST(RadioSimParsing, EscapesDecodeToBytesAndBadOnesAreRefused) {
    struct Case {
        // The text as a user would write it; the C++ source doubles each backslash, so "\\x4" is
        // the three characters \x4.
        const char *text;
        bool good;
        // A std::string, not a char pointer, because decoded bytes may include NUL; the rows with
        // NUL build it with an explicit length or count.
        std::string bytes;
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", true, "plain", "no escapes"},
        {"a\\nb\\r\\t\\\\", true, "a\nb\r\t\\", "simple escapes"},
        {"\\x00\\xff\\x1A", true, std::string("\0\xff\x1a", 3), "hexadecimal, either case"},
        {"\\0", true, std::string(1, '\0'), "NUL"},
        {"\\x4", false, "", "one digit only"},
        {"\\xg0", false, "", "not a hexadecimal digit"},
        {"\\q", false, "", "unknown escape"},
        {"end\\", false, "", "a backslash at the end"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string bytes;
        std::string error;
        EXPECT_EQ(textEscape_decode(c.text, &bytes, &error), c.good) << c.why;
        // A refused text is checked for an error message only. What is left in bytes is not looked
        // at, so no caller should rely on it after a refusal.
        if (c.good) {
            EXPECT_EQ(bytes, c.bytes) << c.why;
        } else {
            EXPECT_FALSE(error.empty()) << c.why;
        }
    }
}

// A record is one line with tab-separated fields, so a raw tab or line end inside a field would
// break it apart. Tab becomes \t, while "\r" and "\n" take the \x form, as do other control bytes
// and high bytes. The backslash is doubled so that an escape can be told from text that merely
// looks like one.
TEST(RadioSimParsing, RecordedFieldsHoldNoTabsOrLineEnds) {
    struct Case {
        std::string bytes;
        const char *field;
        const char *why;
    };
    const Case cases[] = {
        {"own_call1_rx=N0CALL\x7f\x7f", "own_call1_rx=N0CALL\\x7F\\x7F", "0x7F padding"},
        {"a\tb\\c", "a\\tb\\\\c", "tab and backslash"},
        {std::string("\r\n\0\xff", 4), "\\x0D\\x0A\\x00\\xFF", "control and high bytes"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(textEscape_field(c.bytes), c.field) << c.why;
    }
}

TEST(RadioSimParsing, ScenarioLinesBecomeOrderedActions) {
    // Besides the order, this covers a comment, an empty line, a line of blanks and a "\r\n"
    // ending. The "\r" must go, while the two spaces inside the status text must stay.
    std::string content = "# comment\n"
                          "\n"
                          "   \t\n"
                          "300 status interlock state=READY  source=SW\r\n"
                          "100 udp drop 3\n"
                          "100 mic on\n"
                          "0 raw C1|x\\n\n"
                          "100 play-rx /tmp/a.f32 negate\n"
                          "200 udp swap\n";
    std::vector<ScenarioAction> actions;
    std::string error;
    ASSERT_TRUE(scenario_parse(content, &actions, &error)) << error;
    struct Expected {
        uint64_t atMs;
        ActionKind kind;
        // For raw this is the decoded text, a real line end and not the backslash and n of the
        // file. The udp and mic actions keep their arguments in other fields, so their text is
        // empty.
        std::string text;
        unsigned line;
    };
    // clang-format off
    const Expected expected[] = {
        {0,   ActionKind::Raw,    "C1|x\n", 7},
        {100, ActionKind::Udp,    "", 5},
        {100, ActionKind::MicOn,  "", 6},
        {100, ActionKind::PlayRx, "/tmp/a.f32", 8},
        {200, ActionKind::Udp,    "", 9},
        {300, ActionKind::Status, "interlock state=READY  source=SW", 4},
    };
    // clang-format on
    ASSERT_EQ(actions.size(), std::size(expected));
    // The sizes were asserted equal just before, so actions and expected can share the index.
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].atMs, expected[i].atMs) << "action " << i;
        EXPECT_EQ(actions[i].kind, expected[i].kind) << "action " << i;
        EXPECT_EQ(actions[i].text, expected[i].text) << "action " << i;
        EXPECT_EQ(actions[i].line, expected[i].line) << "action " << i;
    }
    EXPECT_EQ(actions[1].udp, UdpFault::Drop);
    EXPECT_EQ(actions[1].amount, 3u);
    EXPECT_TRUE(actions[3].negate);
    EXPECT_EQ(actions[4].udp, UdpFault::Swap);
}

// One mistake per row, and each error must begin with the number of its line. The "fly" row has a
// comment above it to show that skipped lines are counted. A negative time gets the same answer as
// a missing one, and a drop count of 0 the same as one number too many.
TEST(RadioSimParsing, BadScenarioLinesNameTheirLine) {
    struct Case {
        const char *content;
        const char *error;
    };
    // clang-format off
    const Case cases[] = {
        {"status x\n",               "line 1: a line starts with the time"},
        {"-5 status x\n",            "line 1: a line starts with the time"},
        {"10\n",                     "line 1: no action after the time"},
        {"# c\n10 fly\n",            "line 2: unknown action \"fly\""},
        {"10 status\n",              "line 1: status needs a text"},
        {"10 mic maybe\n",           "line 1: mic needs on or off"},
        {"10 udp drop 0\n",          "line 1: udp drop needs one number from 1 up"},
        {"10 udp drop 2 3\n",        "line 1: udp drop needs one number from 1 up"},
        {"10 udp swap 2\n",          "line 1: udp swap takes no number"},
        {"10 udp melt 2\n",          "line 1: unknown udp fault \"melt\""},
        {"10 play-rx a.f32 loud\n",  "line 1: play-rx needs FILE [negate]"},
        {"10 quit now\n",            "line 1: quit takes no arguments"},
        {"10 raw \\x1\n",            "line 1: \\x needs two hexadecimal digits"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<ScenarioAction> actions;
        std::string error;
        EXPECT_FALSE(scenario_parse(c.content, &actions, &error)) << c.content;
        // A prefix test, as the table holds just the start of each message; the text after it may
        // change freely.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.content << " gave: " << error;
    }
}

} // namespace
