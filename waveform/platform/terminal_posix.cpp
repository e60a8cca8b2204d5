// Platform layer, POSIX: the terminal: console keys without echo and raw writes to standard output.
//
// On a terminal each key read switches it to non-canonical input without echo for the length of
// the read and puts the previous settings back afterwards; other input (a pipe, a file) is read
// as it is, one byte at a time. The settings to go back to are kept while a read waits, so that
// plat_consoleRestore can put them back from another thread when the process ends mid-read.
#include "waveform/platform/terminal.h"

#include <atomic>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace {

termios g_savedMode;                    // the terminal's settings before the waiting read
std::atomic<bool> g_modeChanged{false}; // true while a read has echo turned off

int readByte() {
    for (;;) {
        unsigned char byte;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return -1; // end of input or a failure
    }
}

} // namespace

int plat_consoleReadKey() {
    termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return readByte();
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_savedMode = saved;
    g_modeChanged = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        g_modeChanged = false;
        return readByte();
    }
    int key = readByte();
    plat_consoleRestore();
    return key;
}

bool plat_consoleWrite(const char *bytes, size_t length) {
    if (!bytes && length)
        return false;
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool plat_stdoutWrite(const char *bytes, size_t length) {
    return plat_consoleWrite(bytes, length); // no line-end translation on POSIX
}

void plat_consoleEnableEscapes() {} // terminals draw the escapes themselves

void plat_consoleRestore() {
    if (g_modeChanged.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedMode);
}

bool plat_stdioSetBinary(FILE *) {
    return true;
}

bool plat_stdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool plat_stdinIsInteractive() {
    return isatty(STDIN_FILENO) == 1;
}
