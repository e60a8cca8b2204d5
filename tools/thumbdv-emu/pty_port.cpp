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
#include <sys/stat.h>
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

constexpr char PTY_PREFIX[] = "/dev/pts/";

// Where the symlink points; "" when it is not one.
std::string linkTarget(const std::string &link) {
    char target[4096];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Makes the link; the path must be free (ptyPort_claimLink checked it at start, and
// ptyPort_close removed our previous link), so nothing of anyone else's is replaced.
bool pointLink(const std::string &link, const std::string &target) {
    if (symlink(target.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "thumbdv-emu: cannot link %s to %s: %s\n", link.c_str(), target.c_str(),
                strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool ptyPort_claimLink(const std::string &link) {
    struct stat info;
    if (lstat(link.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        fprintf(stderr, "thumbdv-emu: --link %s cannot be checked: %s\n", link.c_str(),
                strerror(errno));
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        fprintf(stderr,
                "thumbdv-emu: --link %s already exists and is not a link made by thumbdv-emu; "
                "refusing to replace it (remove it or choose another path)\n",
                link.c_str());
        return false;
    }
    // An emulator that was killed leaves its link to a pty that is gone: that one is ours to reuse.
    std::string target = linkTarget(link);
    struct stat pointee;
    bool stale = target.rfind(PTY_PREFIX, 0) == 0 && stat(target.c_str(), &pointee) != 0;
    if (!stale) {
        fprintf(stderr,
                "thumbdv-emu: --link %s already exists (a link to %s); refusing to replace it "
                "(remove it or choose another path)\n",
                link.c_str(), target.c_str());
        return false;
    }
    if (unlink(link.c_str()) != 0) {
        fprintf(stderr, "thumbdv-emu: cannot remove the stale link %s: %s\n", link.c_str(),
                strerror(errno));
        return false;
    }
    fprintf(stderr, "thumbdv-emu: replaced the stale link %s to %s\n", link.c_str(),
            target.c_str());
    return true;
}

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
    // Only our own link goes: a path someone else has put there since stays.
    if (!port.linkPath.empty() && !port.path.empty() && linkTarget(port.linkPath) == port.path) {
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
