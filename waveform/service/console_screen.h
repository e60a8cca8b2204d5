// Console screen: what the console's open line (prompt and half-typed text) looks like on the
// terminal, and the bytes that keep it there when other output comes. One piece of output in,
// the bytes to write out: a text from another thread erases the open line first (carriage
// return, colours off, erase to the end of the line) and, once that text has ended its line,
// draws the prompt and the partial line again as they were. Pure (no I/O, no lock): the console's
// log hook feeds it every piece in output order under the output lock; tests feed it pieces.
// The open line is kept as the bytes the console wrote since its last line end, with an erased
// character dropped instead of kept; a line that outgrows the record is no longer redrawn (the
// client lines still start a line of their own). An open line wider than the terminal leaves its
// earlier rows behind when erased.
#pragma once

#include <cstddef>

#include "waveform/common/log.h"
#include "waveform/service/console_editor.h"

#define CONSOLE_SCREEN_SIZE (CONSOLE_LINE_SIZE + 64) // prompt and a full line of keys

struct ConsoleScreen {
    char line[CONSOLE_SCREEN_SIZE]; // the console's bytes since its last line end
    size_t length;
    size_t erasable; // trailing plain characters of line that an erase may drop
    int escape;      // line ends inside an escape: 0 no, 1 after ESC, 2 after ESC [
    bool overflow;   // line outgrew the record: not redrawn until the next line end
    bool hidden;     // erased for another text that has not ended its line yet
};

// What to write for one piece: `before`, then the piece itself, then `after`.
struct ConsoleScreenWrites {
    char before[CONSOLE_SCREEN_SIZE + 16];
    size_t beforeLength;
    char after[CONSOLE_SCREEN_SIZE];
    size_t afterLength;
};

// Nothing open.
void consoleScreen_init(ConsoleScreen *screen);
// One piece of output (atLineStart: the output stood at a line start before it).
void consoleScreen_piece(ConsoleScreen *screen, LogPieceKind kind, const char *bytes, size_t length,
                         bool atLineStart, ConsoleScreenWrites *out);
