// The console's open line on a terminal: a line printed by another thread while the operator types
// erases the prompt and the half-typed text, and they are drawn again, as they were, below it.
// The bytes written for each sequence of pieces are checked whole.
#include "waveform/service/console_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "waveform/common/log.h"

namespace {

// The label is green, and the code at its end turns the operator's typing yellow. The prompt
// therefore ends inside a colour, which ERASE has to undo.
const std::string PROMPT = "\x1b[92mWaveform -->\x1b[33m";
// Return to the first column, reset the colours, clear to the end of the line. Without the reset
// the other thread's line would come out in the operator's yellow.
const std::string ERASE = "\r\x1b[m\x1b[K";

struct Piece {
    LogPieceKind kind;
    std::string bytes;
};

// A piece of the operator's own line: the prompt, an echoed key or an erase.
Piece console(const std::string &bytes) {
    return {LOG_PIECE_CONSOLE, bytes};
}
// A piece printed by another part of the program, which may have to push the open line aside.
Piece text(const std::string &bytes) {
    return {LOG_PIECE_TEXT, bytes};
}

// What reaches the terminal for the pieces, in order, as the console's hook writes it.
std::string written(const std::vector<Piece> &pieces) {
    // One screen serves all the pieces, since it must remember the open line from one to the next.
    ConsoleScreen screen;
    consoleScreen_init(&screen);
    // Reused for every piece, so consoleScreen_piece() has to set both lengths each time; a length
    // left from the previous piece would write its bytes again.
    ConsoleScreenWrites out;
    std::string terminal;
    for (const Piece &p : pieces) {
        // Worked out from all that has reached the terminal, including the erases and redraws. An
        // empty terminal counts as the start of a line.
        const bool atLineStart = terminal.empty() || terminal.back() == '\n';
        consoleScreen_piece(&screen, p.kind, p.bytes.data(), p.bytes.size(), atLineStart, &out);
        terminal.append(out.before, out.beforeLength);
        terminal += p.bytes;
        terminal.append(out.after, out.afterLength);
    }
    return terminal;
}

// The screen keeps the open line as it should look, not every byte: after a, b and an erase, only
// a is drawn again. Where the erase follows a tab or an escape code, the bytes are kept and
// replayed instead. A redraw waits for a line end, so "Connecting..." stays open until "done"
// completes it, or until a key forces a fresh line.
TEST(ConsoleScreen, OtherLinesRedrawThePromptAndThePartialLine) {
    const std::string metric = "CORVANE_DV_METRIC v=2 mode=DSTR dir=RX\n";
    // As long as CONSOLE_SCREEN_SIZE by itself, so together with the prompt in front of it the
    // open line exceeds that size.
    const std::string longLine(CONSOLE_SCREEN_SIZE, 'x');
    // clang-format off
    const struct {
        std::vector<Piece> pieces;
        std::string expected;
        const char *why;
    } cases[] = {
        {{console(PROMPT), console("t"), console("i"), console("m"), text(metric)},
         PROMPT + "tim" + ERASE + metric + PROMPT + "tim",
         "a metric line behind a half-typed line"},
        {{console(PROMPT), text("handle = 0x2A\n")},
         PROMPT + ERASE + "handle = 0x2A\n" + PROMPT, "the prompt alone"},
        {{console(PROMPT), console("a"), console("b"), console("\b \b"), text("x\n")},
         PROMPT + "ab\b \b" + ERASE + "x\n" + PROMPT + "a", "an erased key is not drawn again"},
        {{console(PROMPT), console("abc"), console("\b \b\b \b\b \b"), console("time"), text("m\n")},
         PROMPT + "abc\b \b\b \b\b \btime" + ERASE + "m\n" + PROMPT + "time",
         "a recalled line replaces the erased one"},
        {{console(PROMPT), console("time"), console("\r\n"), text("CMD Received = 'time'\n")},
         PROMPT + "time\r\nCMD Received = 'time'\n", "after Enter nothing is open: plain lines"},
        {{console(PROMPT), console("ab"), text("one\n"), text("two\n")},
         PROMPT + "ab" + ERASE + "one\n" + PROMPT + "ab" + ERASE + "two\n" + PROMPT + "ab",
         "every line gets its redraw"},
        {{console(PROMPT), console("ab"), text("Connecting..."), text("done\n")},
         PROMPT + "ab" + ERASE + "Connecting...done\n" + PROMPT + "ab",
         "a text that ends its line later: redrawn after the line end"},
        {{console(PROMPT), console("ab"), text("Connecting..."), console("c")},
         PROMPT + "ab" + ERASE + "Connecting...\n" + PROMPT + "abc",
         "a key while that text is open: the line on a fresh line"},
        {{console(PROMPT), console("ab"), text("part..."), {LOG_PIECE_CONTINUED, "rest\n"}},
         PROMPT + "ab" + ERASE + "part...rest\n" + PROMPT + "ab",
         "a long text in pieces: erased once, redrawn after the last"},
        {{console(PROMPT), console("a"), {LOG_PIECE_RAW, "help|?  View this menu\n"}},
         PROMPT + "a" + ERASE + "help|?  View this menu\n" + PROMPT + "a",
         "raw output that is not the console's (a command from the radio)"},
        {{console(PROMPT), console("\b \b"), text("x\n")},
         PROMPT + "\b \b" + ERASE + "x\n" + PROMPT + "\b \b",
         "an erase behind an escape is replayed, the escape stays whole"},
        {{console(PROMPT), console("a"), console("\t"), console("\b \b"), text("x\n")},
         PROMPT + "a\t\b \b" + ERASE + "x\n" + PROMPT + "a\t\b \b",
         "a typed control key is replayed as it was"},
        {{text("partial"), text(metric)}, "partial\n" + metric,
         "no prompt: a client line still starts a line of its own"},
        {{console(PROMPT), text("")}, PROMPT, "an empty text changes nothing"},
        {{console(PROMPT), console(longLine), text(metric), text("plain\n")},
         PROMPT + longLine + "\n" + metric + "plain\n",
         "a line too long to keep: not redrawn, client lines still on their own line"},
        {{console(PROMPT), console(longLine), console("\r\n"), console(PROMPT), console("a"),
          text("x\n")},
         PROMPT + longLine + "\r\n" + PROMPT + "a" + ERASE + "x\n" + PROMPT + "a",
         "the next line is kept again"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(written(c.pieces), c.expected) << c.why;
}

// Does through the log what written() does by hand, in the same order: erase, the piece itself,
// redraw. The difference is that the line-start state comes from the log, so the test also covers
// how the log tracks it.
void screenHook(void *context, LogPieceKind kind, const char *bytes, size_t length,
                bool atLineStart, LogHookWrite write) {
    // The context is the pointer handed to log_setHook(), so that call must pass a ConsoleScreen.
    ConsoleScreen *screen = static_cast<ConsoleScreen *>(context);
    ConsoleScreenWrites out;
    consoleScreen_piece(screen, kind, bytes, length, atLineStart, &out);
    write(out.before, out.beforeLength, false);
    write(bytes, length, kind == LOG_PIECE_RAW || kind == LOG_PIECE_CONSOLE);
    write(out.after, out.afterLength, true);
}

// The log hands every kind of piece to the hook in order and keeps its line-start state from
// what the hook wrote; without the hook the same writes come out plain.
TEST(ConsoleScreen, ThroughTheLog) {
    const struct {
        bool hook;
        std::string expected;
        const char *why;
    } cases[] = {
        {true,
         PROMPT + "ti" + ERASE + "CORVANE_DV_METRIC x=1\n" + PROMPT + "ti" + ERASE +
             "radio text\n" + PROMPT + "ti" + "\r\nCMD Received = 'ti'\n",
         "with the hook"},
        {false, PROMPT + "ti\nCORVANE_DV_METRIC x=1\nradio text\n\r\nCMD Received = 'ti'\n",
         "without: plain lines, the client line moved to a line of its own"},
    };
    // The same calls run with and without the hook. Without it nothing is erased or redrawn, yet
    // the metric line still gets a line feed in front because "ti" left the line open, while the
    // radio text already starts on a new line and gets none.
    for (const auto &c : cases) {
        std::string output;
        log_setSink(logCapture_appendSink, &output);
        ConsoleScreen screen;
        consoleScreen_init(&screen);
        if (c.hook)
            log_setHook(screenHook, &screen);
        log_consoleWrite(PROMPT.data(), PROMPT.size());
        log_consoleWrite("t", 1);
        log_consoleWrite("i", 1);
        logPrintf("CORVANE_DV_METRIC x=%d\n", 1);
        log_rawWrite("radio text\n", 11);
        // Enter closes the open line, so the text printed next comes out plain, with no erase and
        // no redraw.
        log_consoleWrite("\r\n", 2);
        logPrintf("CMD Received = '%s'\n", "ti");
        // The hook and the sink point to this pass's screen and output, so both are removed before
        // those go out of scope.
        log_setHook(nullptr, nullptr);
        log_setSink(nullptr, nullptr);
        EXPECT_EQ(output, c.expected) << c.why;
    }
}

} // namespace
