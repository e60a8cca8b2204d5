// The console's line editor driven by scripted keys: what each key echoes, the lines it hands out,
// the recall buffer, over-long lines and the end of input.
#include "waveform/service/console_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lies outside 0 to 255, the range keys() produces, so no typed byte can be taken for it.
const int END = -1; // end of input

struct Typed {
    std::vector<std::string> lines; // every entered line, in order
    std::string echo;               // everything echoed
    std::string pending;            // the line being typed after the last key
    // The recall buffer after the last key; it is empty until a non-empty line has been entered.
    std::string recall;
    bool ended = false; // END came back as the end of input
};

// The cast through unsigned char keeps bytes above 127 positive. Where char is signed, the byte
// 255 would otherwise become -1 and look like END.
std::vector<int> keys(const std::string &text) {
    std::vector<int> codes;
    for (char c : text)
        codes.push_back(static_cast<unsigned char>(c));
    return codes;
}

// Lets a case join typed text with codes that a literal cannot carry, such as 0, which would end
// the literal early, or END.
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds the keys one by one to a fresh editor and collects what it reports. The size checks run
// after every key, so an overflow is noticed at the key that causes it and not only in the final
// state.
Typed type(const std::vector<int> &codes) {
    ConsoleEditor editor;
    consoleEditor_init(&editor);
    Typed run;
    for (int key : codes) {
        ConsoleEcho echo;
        ConsoleEditorResult result = consoleEditor_key(&editor, key, &echo);
        EXPECT_LE(echo.length, sizeof echo.bytes);
        run.echo.append(echo.bytes, echo.length);
        // The line is copied at once, since the next key may already change the editor's buffer.
        if (result == CONSOLE_EDITOR_LINE)
            run.lines.emplace_back(editor.line);
        if (result == CONSOLE_EDITOR_END_OF_INPUT)
            run.ended = true;
        // Strictly less, which leaves room for the terminator behind the longest line.
        EXPECT_LT(editor.length, sizeof editor.line);
    }
    // After Enter the buffer may still hold the line that was handed out; the flag tells it apart
    // from text still being typed.
    run.pending = editor.entered ? "" : editor.line;
    run.recall = editor.recall;
    return run;
}

std::string repeat(const std::string &piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Step back, overwrite with a blank, step back again: this removes one character from the screen.
const std::string ERASE = "\b \b";

struct EditorCase {
    std::vector<int> keys;
    std::vector<std::string> lines;
    std::string echo;
    std::string pending;
    std::string recall;
    const char *why;
};

// An escape erases the line at once and takes the next key with it, and the key after a bracket as
// well. So in ab ESC x y the x vanishes and y is typed, and in ESC ESC [ A the second ESC is the
// key consumed, which leaves [A as text. The literal with code 21 is split in two because the d
// behind it would be read as another hexadecimal digit.
TEST(ConsoleEditor, Keys) {
    // clang-format off
    const EditorCase cases[] = {
        {keys("ab\r"), {"ab"}, "ab\r\n", "", "ab", "typed and entered with CR"},
        {keys("ab\n"), {"ab"}, "ab\r\n", "", "ab", "entered with LF"},
        {keys("a\r\n"), {"a", ""}, "a\r\n\r\n", "", "", "CR LF is two lines"},
        {keys("\x7f\bx\r"), {"x"}, "x\r\n", "", "x", "backspace on an empty line prints nothing"},
        {keys("abc\b\x7f\r"), {"a"}, "abc" + ERASE + ERASE + "\r\n", "", "a", "8 and 127 erase one"},
        {keys("abc\x15" "d\r"), {"d"}, "abc" + repeat(ERASE, 3) + "d\r\n", "", "d", "21 erases the line"},
        {keys("\x15"), {}, "", "", "", "21 on an empty line"},
        {keys("a") + std::vector<int>{0, 128, 200, 255} + keys("b"), {}, "ab", "ab", "",
         "0 and 128-255 are ignored"},
        {keys("a\tb\x01\r"), {"a\tb\x01"}, "a\tb\x01\r\n", "", "a\tb\x01", "other codes are typed"},
        {keys("time\r\x1b[A"), {"time"}, "time\r\ntime", "time", "time", "ESC [ A recalls"},
        {keys("time\r\x1b[A\r"), {"time", "time"}, "time\r\ntime\r\n", "", "time",
         "a recalled line can be entered"},
        {keys("time\r\r\x1b[A"), {"time", ""}, "time\r\n\r\n", "", "",
         "Enter on an empty line empties the recall buffer"},
        {keys("x\rab\x1b[A"), {"x"}, "x\r\nab" + repeat(ERASE, 2) + "x", "x", "x",
         "ESC erases the line before the recall"},
        {keys("ab\x1bxy"), {}, "ab" + repeat(ERASE, 2) + "y", "y", "",
         "the key after ESC is consumed"},
        {keys("t\r\x1b[Bq"), {"t"}, "t\r\nq", "q", "t", "ESC [ and another key are consumed"},
        {keys("t\r\x1b\x1b[A"), {"t"}, "t\r\n[A", "[A", "t",
         "ESC after ESC is consumed, the rest is typed"},
        {keys("ab") + std::vector<int>{END}, {}, "ab", "ab", "", "end of input"},
        {keys("\x1b") + std::vector<int>{END}, {}, "", "", "", "end of input inside an escape"},
    };
    // clang-format on
    for (const EditorCase &c : cases) {
        Typed run = type(c.keys);
        EXPECT_EQ(run.lines, c.lines) << c.why;
        EXPECT_EQ(run.echo, c.echo) << c.why;
        EXPECT_EQ(run.pending, c.pending) << c.why;
        EXPECT_EQ(run.recall, c.recall) << c.why;
    }
}

TEST(ConsoleEditor, EndOfInputIsReported) {
    EXPECT_FALSE(type(keys("abc\r")).ended);
    EXPECT_TRUE(type(keys("abc") + std::vector<int>{END}).ended);
}

// Line and recall buffer have separate limits: of 600 typed characters 511 are kept and echoed,
// and 95 of those go into the recall buffer. Enter still works on the full line.
TEST(ConsoleEditor, OverLongLineStaysInItsBuffer) {
    const std::string recalled(90, 'R');
    const std::string typed(600, 'a');
    Typed run = type(keys(recalled + "\r" + typed + "\r"));
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], recalled);
    EXPECT_EQ(run.lines[1], std::string(511, 'a')) << "characters past 511 are dropped";
    EXPECT_EQ(run.echo, recalled + "\r\n" + std::string(511, 'a') + "\r\n")
        << "dropped characters are not echoed";
    EXPECT_EQ(run.recall, std::string(95, 'a')) << "the recall buffer keeps 95 characters";
}

// The first line fills the recall buffer exactly. Of the 700 characters that follow, 189 are
// dropped, and none may spill into the recall text. Without an Enter the recall buffer must not
// change.
TEST(ConsoleEditor, TypingPastTheLineLeavesTheRecallBufferAlone) {
    const std::string recalled(95, 'R');
    Typed run = type(keys(recalled + "\r" + std::string(700, 'z')));
    EXPECT_EQ(run.recall, recalled);
    EXPECT_EQ(run.pending, std::string(511, 'z'));
}

// The entered line is echoed in full, all 300 characters, but the recall brings back and echoes
// only the 95 that were kept.
TEST(ConsoleEditor, RecallOfALongLineIsCut) {
    Typed run = type(keys(std::string(300, 'q') + "\r\x1b[A"));
    EXPECT_EQ(run.pending, std::string(95, 'q'));
    EXPECT_EQ(run.echo, std::string(300, 'q') + "\r\n" + std::string(95, 'q'));
}

// The escape is a single key, so its echo must hold three bytes for each of the 511 characters,
// 1533 in all. The size check in type() fails if the echo buffer is made smaller than that.
TEST(ConsoleEditor, ErasingAFullLineFitsOneEcho) {
    Typed run = type(keys(std::string(511, 'e') + "\x1b"));
    EXPECT_EQ(run.echo, std::string(511, 'e') + repeat(ERASE, 511));
    EXPECT_EQ(run.pending, "");
}

} // namespace
