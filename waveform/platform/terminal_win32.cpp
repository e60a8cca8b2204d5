// Platform layer, Win32: the terminal: console keys without echo and raw writes to standard output.
//
// A console is read as input events (ReadConsoleInputA), which never echo and do not wait for a
// whole line; only key presses that carry a character count, each as often as it repeated, and the
// up arrow, which a console reports without a character and which is handed out as the ESC '[' 'A'
// a terminal sends for it. Other input (a pipe, a file) is read as it is, one byte at a time. Both
// handles are looked up on every call, so a redirection made while the service runs is followed.
#include "waveform/platform/terminal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

// Repeats still owed from the last key event (console thread only).
int g_repeatKey = -1;
unsigned g_repeatsLeft = 0;
// The rest of the up arrow's sequence, still owed (console thread only).
const char UP_ARROW_REST[] = "[A";
unsigned g_upArrowNext = sizeof UP_ARROW_REST - 1; // index into UP_ARROW_REST; at the end: none

int readByte(HANDLE input) {
    unsigned char byte;
    DWORD got = 0;
    if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1)
        return -1; // end of input or a failure
    return byte;
}

} // namespace

int plat_consoleReadKey() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || !input)
        return -1;
    DWORD mode;
    if (!GetConsoleMode(input, &mode))
        return readByte(input);
    if (g_upArrowNext < sizeof UP_ARROW_REST - 1)
        return static_cast<unsigned char>(UP_ARROW_REST[g_upArrowNext++]);
    if (g_repeatsLeft > 0) {
        --g_repeatsLeft;
        return g_repeatKey;
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputA(input, &record, 1, &count) || count != 1)
            return -1;
        if (record.EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        if (key.bKeyDown && key.uChar.AsciiChar == 0 && key.wVirtualKeyCode == VK_UP) {
            g_upArrowNext = 0;
            return 27;
        }
        if (!key.bKeyDown || key.uChar.AsciiChar == 0)
            continue; // releases, and keys without a character (shift, other arrows)
        g_repeatKey = static_cast<unsigned char>(key.uChar.AsciiChar);
        g_repeatsLeft = key.wRepeatCount > 1 ? key.wRepeatCount - 1u : 0;
        return g_repeatKey;
    }
}

bool plat_consoleWrite(const char *bytes, size_t length) {
    if (!bytes && length)
        return false;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || !output)
        return false;
    while (length > 0) {
        DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(output, bytes, piece, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

bool plat_stdoutWrite(const char *bytes, size_t length) {
    if (!bytes && length)
        return false;
    const int fd = _fileno(stdout);
    while (length > 0) {
        const unsigned piece = length > 0x10000000u ? 0x10000000u : static_cast<unsigned>(length);
        const int written = _write(fd, bytes, piece);
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {
DWORD g_savedOutputMode = 0;
bool g_outputModeChanged = false;
} // namespace

void plat_consoleEnableEscapes() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return; // not a console, or it already draws escapes
    if (SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        g_savedOutputMode = mode;
        g_outputModeChanged = true;
    }
}

// Reading console input events changes no input mode; only the output mode may need restoring.
void plat_consoleRestore() {
    if (g_outputModeChanged)
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), g_savedOutputMode);
}

bool plat_stdioSetBinary(FILE *stream) {
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

bool plat_stdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

bool plat_stdinIsInteractive() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}
