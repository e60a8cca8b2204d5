// The emulator's pseudo-terminal. Linux keeps the line settings of a pty, the baud rate included,
// in the slave's termios, which every descriptor of the slave shares; reading it through our own
// slave descriptor shows the rate the client asked for.
#include "tools/thumbdv-emu/pty_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudEntry {
    speed_t code;
    unsigned rate;
};

const BaudEntry BAUDS[] = {
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},     {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}, {B460800, 460800},   {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
};

// Replaces the link atomically: a new symlink under a temporary name, renamed over the old one.
bool pointLink(const std::string &link, const std::string &target) {
    std::string temporary = link + ".new";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "thumbdv-emu: cannot link %s to %s: %s\n", link.c_str(), target.c_str(),
                strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool ptyPort_open(PtyPort &port) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "thumbdv-emu: cannot create a pseudo-terminal: %s\n", strerror(errno));
        if (master >= 0) {
            close(master);
        }
        return false;
    }
    const char *name = ptsname(master);
    int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        fprintf(stderr, "thumbdv-emu: cannot open the pty slave: %s\n", strerror(errno));
        close(master);
        return false;
    }
    // Raw 8-N-1 without echo, so replies are not echoed back to us, at the dongle's first rate.
    termios settings;
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B460800);
    cfsetospeed(&settings, B460800);
    tcsetattr(slave, TCSANOW, &settings);
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);

    port.master = master;
    port.slave = slave;
    port.path = name;
    if (!port.linkPath.empty() && !pointLink(port.linkPath, port.path)) {
        ptyPort_close(port);
        return false;
    }
    printf("thumbdv-emu: %s\n", port.path.c_str());
    fflush(stdout);
    return true;
}

void ptyPort_drain(const PtyPort &port, unsigned maxMs) {
    // A hang-up discards what the client has not read yet; our slave descriptor shows that queue.
    // Bytes written to the master reach it a moment later, so first wait for them to show up
    // (briefly: a fast client may have read them already), then for the queue to empty.
    constexpr unsigned STEP_MS = 5;
    constexpr unsigned ARRIVAL_MS = 100;
    bool seen = false;
    for (unsigned waited = 0; waited < maxMs; waited += STEP_MS) {
        int queued = 0;
        if (port.slave < 0 || ioctl(port.slave, FIONREAD, &queued) != 0) {
            return;
        }
        seen = seen || queued > 0;
        if (queued == 0 && (seen || waited >= ARRIVAL_MS)) {
            return;
        }
        usleep(STEP_MS * 1000);
    }
}

void ptyPort_close(PtyPort &port) {
    if (!port.linkPath.empty()) {
        unlink(port.linkPath.c_str());
    }
    if (port.slave >= 0) {
        close(port.slave);
    }
    if (port.master >= 0) {
        close(port.master);
    }
    port.master = -1;
    port.slave = -1;
    port.path.clear();
}

unsigned ptyPort_baud(const PtyPort &port) {
    termios settings;
    if (port.slave < 0 || tcgetattr(port.slave, &settings) != 0) {
        return 0;
    }
    speed_t code = cfgetospeed(&settings);
    for (const BaudEntry &entry : BAUDS) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return 0;
}
