// The console's line editor: one key in, the new line state and the echo out. Pure (no I/O): the
// console thread feeds it keys and writes the echo; tests feed it scripted keys.
// Owns nothing global: the whole state is the ConsoleEditor record of its caller.
#pragma once

#include <cstddef>

#define CONSOLE_LINE_SIZE 512  // 511 characters and the terminator
#define CONSOLE_RECALL_SIZE 96 // the last entered line, cut to 95 characters
#define CONSOLE_ECHO_SIZE 2048 // enough to erase a full line and print the recalled one

enum ConsoleEscape {
    CONSOLE_ESCAPE_NONE,    // keys are text or editing keys
    CONSOLE_ESCAPE_STARTED, // ESC seen: the next key is consumed ('[' goes on)
    CONSOLE_ESCAPE_BRACKET, // ESC '[' seen: 'A' recalls, any other key is consumed
};

struct ConsoleEditor {
    char line[CONSOLE_LINE_SIZE];     // the line being typed, always terminated
    size_t length;                    // characters in line (at most CONSOLE_LINE_SIZE - 1)
    char recall[CONSOLE_RECALL_SIZE]; // the last entered line, always terminated
    ConsoleEscape escape;
    bool entered; // line was handed out (the caller may change it): the next key starts a new one
};

// The bytes to write for one key (never terminated; length bytes are valid).
struct ConsoleEcho {
    char bytes[CONSOLE_ECHO_SIZE];
    size_t length;
};

enum ConsoleEditorResult {
    CONSOLE_EDITOR_MORE,        // the line goes on
    CONSOLE_EDITOR_LINE,        // Enter: line holds the entered text until the next key
    CONSOLE_EDITOR_END_OF_INPUT // key -1: no more keys will come
};

// An empty line, an empty recall buffer.
void consoleEditor_init(ConsoleEditor *editor);
// One key (0 ... 255, or -1 for end of input). Fills *echo with what to print for it. Keys past the
// 511th character of a line are dropped without echo.
ConsoleEditorResult consoleEditor_key(ConsoleEditor *editor, int key, ConsoleEcho *echo);
