// Test helper, POSIX: dup2 over descriptors 0 and 1, and a pseudo-terminal from posix_openpt.
#include "tests/platform/os_console.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Swaps descriptors 0 and 1 for a file or a pseudo-terminal and puts the originals back from
// duplicates kept in these globals. There is one saved slot per stream, so a swap has to be undone
// before the same stream is swapped again. The pseudo-terminal borrows the standard input slot,
// which is why ending it goes through test_stdinRestore. Captured output is read back from the
// file by name after descriptor 1 is itself again.
int g_savedStdin = -1;
int g_savedStdout = -1;
std::string g_stdoutPath;
int g_master = -1;

} // namespace

bool test_stdinFromBytes(const char *path, const char *bytes, size_t length) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // Writing leaves the offset at the end of the file; without the seek the first read would
    // report end of input.
    bool ok =
        write(fd, bytes, length) == static_cast<ssize_t>(length) && lseek(fd, 0, SEEK_SET) == 0;
    if (ok) {
        g_savedStdin = dup(STDIN_FILENO);
        ok = g_savedStdin >= 0 && dup2(fd, STDIN_FILENO) >= 0;
    }
    // Descriptor 0 now keeps the open file alive, so this extra descriptor can go.
    close(fd);
    return ok;
}

void test_stdinRestore() {
    if (g_savedStdin < 0)
        return;
    dup2(g_savedStdin, STDIN_FILENO);
    close(g_savedStdin);
    g_savedStdin = -1;
}

bool test_stdoutToFile(const char *path) {
    // Text already buffered by stdio belongs to the old output; unflushed, it would land in the
    // file.
    fflush(stdout);
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    g_savedStdout = dup(STDOUT_FILENO);
    bool ok = g_savedStdout >= 0 && dup2(fd, STDOUT_FILENO) >= 0;
    close(fd);
    g_stdoutPath = path;
    return ok;
}

std::string test_stdoutRestore() {
    if (g_savedStdout >= 0) {
        // Must precede the dup2, so that buffered text still reaches the file.
        fflush(stdout);
        dup2(g_savedStdout, STDOUT_FILENO);
        close(g_savedStdout);
        g_savedStdout = -1;
    }
    std::string text;
    FILE *file = fopen(g_stdoutPath.c_str(), "rb");
    if (file) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        fclose(file);
    }
    return text;
}

bool test_ttyBegin() {
    g_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0)
        return false;
    const char *name = ptsname(g_master);
    int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0)
        return false;
    termios mode;
    tcgetattr(slave, &mode);
    mode.c_lflag |= ICANON | ECHO;
    mode.c_oflag &= static_cast<tcflag_t>(~OPOST); // echo comes back byte for byte
    tcsetattr(slave, TCSANOW, &mode);
    g_savedStdin = dup(STDIN_FILENO);
    bool ok = g_savedStdin >= 0 && dup2(slave, STDIN_FILENO) >= 0;
    close(slave);
    return ok;
}

void test_ttyType(const char *text) {
    size_t length = 0;
    while (text[length])
        ++length;
    if (write(g_master, text, length) < 0)
        perror("tty write");
}

std::string test_ttyEcho(int waitMs) {
    std::string echo;
    pollfd readable = {g_master, POLLIN, 0};
    while (poll(&readable, 1, waitMs) > 0 && (readable.revents & POLLIN)) {
        char buffer[64];
        ssize_t n = read(g_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        echo.append(buffer, static_cast<size_t>(n));
        // Only the first wait uses the caller's value: test_ttyEcho(1000) waits up to a second for
        // the first byte, then returns after 50 ms of silence.
        waitMs = 50; // collect the rest of a burst
    }
    return echo;
}

bool test_ttyLineModeWithEcho() {
    termios mode;
    return tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

void test_ttyEnd() {
    // Drops typed but unread input while descriptor 0 still refers to the terminal.
    tcflush(STDIN_FILENO, TCIFLUSH);
    test_stdinRestore();
    if (g_master >= 0)
        close(g_master);
    g_master = -1;
}
