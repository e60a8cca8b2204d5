// Test helper: a tty's line settings through termios.
#include "tests/vocoder/serial_line_state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SpeedEntry {
    speed_t speed;
    uint32_t baud;
};

const SpeedEntry SPEEDS[] = {
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
    {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

int openTty(const char *path, std::string *error) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the tty from
    // becoming the test's controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("open ") + path + ": " + std::strerror(errno);
    }
    return fd;
}

} // namespace

bool serialLineState_spoil(const char *path, bool rtsCts, std::string *error) {
    int fd = openTty(path, error);
    if (fd < 0) {
        return false;
    }
    termios settings;
    bool ok = tcgetattr(fd, &settings) == 0;
    if (ok) {
        settings.c_iflag |= IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK;
        settings.c_oflag |= OPOST | ONLCR;
        settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        // CSIZE is a field of several bits, so it is cleared before CS7 is set; otherwise the old
        // size would mix with the new one. CRTSCTS is cleared as well, so that rtsCts == false
        // really turns it off.
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CRTSCTS);
        settings.c_cflag |= CS7 | PARENB | CSTOPB | (rtsCts ? CRTSCTS : 0);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        // tcsetattr reports success when it could make any of the changes, so a caller must read
        // the settings back to know that a particular one was kept.
        ok = tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    // The message is built before close, which may overwrite errno.
    if (!ok) {
        *error = std::string("termios on ") + path + ": " + std::strerror(errno);
    }
    close(fd);
    return ok;
}

bool serialLineState_read(const char *path, SerialLineState *state, std::string *error) {
    int fd = openTty(path, error);
    if (fd < 0) {
        return false;
    }
    termios t;
    bool ok = tcgetattr(fd, &t) == 0;
    if (!ok) {
        *error = std::string("tcgetattr ") + path + ": " + std::strerror(errno);
    }
    close(fd);
    if (!ok) {
        return false;
    }
    *state = SerialLineState{};
    // The record was zeroed just before, so a speed that is not in the table reads as 0 baud. The
    // output speed stands for both directions.
    for (const SpeedEntry &entry : SPEEDS) {
        if (entry.speed == cfgetospeed(&t)) {
            state->baud = entry.baud;
        }
    }
    const tcflag_t size = t.c_cflag & CSIZE;
    state->dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    // PARODD means something only while PARENB is set, so PARENB is tested first: with parity off
    // the answer is 'N' whatever PARODD says.
    state->parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    state->stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    state->xonXoffOut = (t.c_iflag & IXON) != 0;
    state->xonXoffIn = (t.c_iflag & IXOFF) != 0;
    state->rtsCts = (t.c_cflag & CRTSCTS) != 0;
    state->dsrDtrFlow = false;
    state->dropsOrAlters = (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IXANY)) != 0 ||
                           (t.c_oflag & OPOST) != 0 ||
                           (t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) != 0;
    state->abortOnError = false;
    return true;
}
