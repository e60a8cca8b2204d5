// The console's line editor: keys to a line, with erase, recall of the last line and echo.
//
// Key codes: 0 and 128-255 are ignored; 8/127 erase one character; 10/13 end the line (it becomes
// the recall text, even when empty); 21 erases the line; 27 erases the line and starts an escape,
// where '[' 'A' brings back the recall text and every other key after ESC is consumed; any other
// code is typed. Both buffers are written only within their size: typing stops at 511 characters
// and the recall text is cut to 95.
#include "waveform/service/console_editor.h"

#include <cstring>

namespace {

const char ERASE[] = "\b \b";

void append(ConsoleEcho *echo, const char *bytes, size_t length) {
    size_t room = sizeof echo->bytes - echo->length;
    if (length > room)
        length = room;
    memcpy(echo->bytes + echo->length, bytes, length);
    echo->length += length;
}

void eraseLine(ConsoleEditor *editor, ConsoleEcho *echo) {
    for (size_t i = 0; i < editor->length; ++i)
        append(echo, ERASE, sizeof ERASE - 1);
    editor->length = 0;
    editor->line[0] = '\0';
}

void recall(ConsoleEditor *editor, ConsoleEcho *echo) {
    size_t length = strnlen(editor->recall, sizeof editor->recall - 1);
    memcpy(editor->line, editor->recall, length);
    editor->line[length] = '\0';
    editor->length = length;
    append(echo, editor->line, length);
}

ConsoleEditorResult enter(ConsoleEditor *editor, ConsoleEcho *echo) {
    append(echo, "\r\n", 2);
    size_t kept =
        editor->length < sizeof editor->recall - 1 ? editor->length : sizeof editor->recall - 1;
    memcpy(editor->recall, editor->line, kept);
    editor->recall[kept] = '\0';
    editor->entered = true;
    return CONSOLE_EDITOR_LINE;
}

} // namespace

void consoleEditor_init(ConsoleEditor *editor) {
    memset(editor, 0, sizeof *editor);
    editor->escape = CONSOLE_ESCAPE_NONE;
}

ConsoleEditorResult consoleEditor_key(ConsoleEditor *editor, int key, ConsoleEcho *echo) {
    echo->length = 0;
    if (key < 0)
        return CONSOLE_EDITOR_END_OF_INPUT;
    if (editor->entered) {
        editor->entered = false;
        editor->length = 0;
        editor->line[0] = '\0';
    }
    switch (editor->escape) {
    case CONSOLE_ESCAPE_STARTED:
        editor->escape = key == '[' ? CONSOLE_ESCAPE_BRACKET : CONSOLE_ESCAPE_NONE;
        return CONSOLE_EDITOR_MORE;
    case CONSOLE_ESCAPE_BRACKET:
        editor->escape = CONSOLE_ESCAPE_NONE;
        if (key == 'A')
            recall(editor, echo);
        return CONSOLE_EDITOR_MORE;
    case CONSOLE_ESCAPE_NONE:
        break;
    }
    switch (key) {
    case 0:
        return CONSOLE_EDITOR_MORE;
    case 8:
    case 127:
        if (editor->length > 0) {
            append(echo, ERASE, sizeof ERASE - 1);
            editor->line[--editor->length] = '\0';
        }
        return CONSOLE_EDITOR_MORE;
    case 10:
    case 13:
        return enter(editor, echo);
    case 21:
        eraseLine(editor, echo);
        return CONSOLE_EDITOR_MORE;
    case 27:
        eraseLine(editor, echo);
        editor->escape = CONSOLE_ESCAPE_STARTED;
        return CONSOLE_EDITOR_MORE;
    default:
        break;
    }
    if (key >= 128 || editor->length >= sizeof editor->line - 1)
        return CONSOLE_EDITOR_MORE;
    editor->line[editor->length++] = static_cast<char>(key);
    editor->line[editor->length] = '\0';
    char typed = static_cast<char>(key);
    append(echo, &typed, 1);
    return CONSOLE_EDITOR_MORE;
}
