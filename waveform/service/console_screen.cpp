// Console screen: the open console line and the bytes that erase and redraw it around other output.
//
// The record holds the console's own bytes since its last line end exactly as they were written
// (the prompt with its colour escapes, the echo of typed keys), so writing them again draws the
// same line. An erase echo ("\b \b") drops the last typed character instead of growing the record,
// as long as that character is plain text and not the end of an escape sequence; anything else is
// kept and replayed as it is. Another piece of output (a text from any thread, a raw write that is
// not the console's) finds the line either drawn (it is erased first and marked hidden), hidden by
// an earlier text that has not ended its line yet (nothing is erased), or not open at all. A hidden
// line is drawn again right after the text that ends a line, or on a fresh line before the
// console's own next bytes.
#include "waveform/service/console_screen.h"

#include <cstring>

namespace {

const char ERASE_LINE[] = "\r\x1b[m\x1b[K"; // to column 0, colours off, erase to the line's end
const char ERASE_KEY[] = "\b \b";           // the editor's echo for an erased character
const size_t ERASE_KEY_LENGTH = sizeof ERASE_KEY - 1;

enum Escape { NO_ESCAPE = 0, AFTER_ESC = 1, IN_CSI = 2 };

void put(char *buffer, size_t size, size_t *length, const char *bytes, size_t count) {
    if (count > size - *length)
        count = size - *length;
    std::memcpy(buffer + *length, bytes, count);
    *length += count;
}

void clearLine(ConsoleScreen *s) {
    s->length = 0;
    s->erasable = 0;
    s->escape = NO_ESCAPE;
    s->overflow = false;
}

// One byte of the console's own output into the record (escape state kept in `escape`).
void keep(ConsoleScreen *s, char c, Escape *escape) {
    if (s->length == sizeof s->line) {
        s->overflow = true;
        return;
    }
    s->line[s->length++] = c;
    const unsigned char u = static_cast<unsigned char>(c);
    if (*escape == AFTER_ESC) {
        *escape = u == '[' ? IN_CSI : NO_ESCAPE;
    } else if (*escape == IN_CSI) {
        if (u >= 0x40 && u <= 0x7E)
            *escape = NO_ESCAPE;
    } else if (u == 0x1B) {
        *escape = AFTER_ESC;
        s->erasable = 0;
    } else if (u >= 0x20 && u <= 0x7E) {
        ++s->erasable;
    } else {
        s->erasable = 0; // a control character: replayed, never dropped
    }
}

void consoleBytes(ConsoleScreen *s, const char *bytes, size_t length) {
    Escape escape = static_cast<Escape>(s->escape);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') {
            clearLine(s);
            escape = NO_ESCAPE;
            continue;
        }
        if (s->overflow)
            continue;
        if (escape == NO_ESCAPE && s->erasable > 0 && length - i >= ERASE_KEY_LENGTH &&
            std::memcmp(bytes + i, ERASE_KEY, ERASE_KEY_LENGTH) == 0) {
            --s->length;
            --s->erasable;
            i += ERASE_KEY_LENGTH - 1;
            continue;
        }
        keep(s, bytes[i], &escape);
    }
    s->escape = escape;
}

} // namespace

void consoleScreen_init(ConsoleScreen *screen) {
    std::memset(screen, 0, sizeof *screen);
}

void consoleScreen_piece(ConsoleScreen *s, LogPieceKind kind, const char *bytes, size_t length,
                         bool atLineStart, ConsoleScreenWrites *out) {
    out->beforeLength = 0;
    out->afterLength = 0;
    if (!bytes || length == 0)
        return;
    if (kind == LOG_PIECE_CONSOLE) {
        if (s->hidden) {
            put(out->before, sizeof out->before, &out->beforeLength, "\n", 1);
            put(out->before, sizeof out->before, &out->beforeLength, s->line, s->length);
            s->hidden = false;
        }
        consoleBytes(s, bytes, length);
        return;
    }
    bool lineStart = atLineStart;
    if (kind != LOG_PIECE_CONTINUED && !s->hidden && s->length > 0 && !s->overflow) {
        put(out->before, sizeof out->before, &out->beforeLength, ERASE_LINE, sizeof ERASE_LINE - 1);
        s->hidden = true;
        lineStart = true;
    }
    if (kind == LOG_PIECE_TEXT && !lineStart && log_isClientText(bytes, length))
        put(out->before, sizeof out->before, &out->beforeLength, "\n", 1);
    if (s->hidden && bytes[length - 1] == '\n') {
        put(out->after, sizeof out->after, &out->afterLength, s->line, s->length);
        s->hidden = false;
    }
}
