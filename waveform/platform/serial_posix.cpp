// Serial ports on POSIX: a tty opened exclusively and driven with termios.
//
// Reads never block: the line is raw with VMIN = 0 and VTIME = 0, so read() returns at once with
// what is queued, like a COM port with an "infinite" interval time-out. Exclusivity uses both
// TIOCEXCL (refuses other opens of the tty, except by privileged processes) and an advisory flock
// (also refuses a second opener running as root, e.g. another instance of the service).
#include "waveform/platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

struct PlatSerial {
    int fd;
    uint32_t writeTimeoutMs; // 0: writes wait as long as the device needs
};

namespace {

struct BaudEntry {
    uint32_t rate;
    speed_t speed;
};

// Rates a tty can be set to by number.
const BaudEntry BAUD_RATES[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#if defined(B460800)
    {460800, B460800},
#endif
#if defined(B921600)
    {921600, B921600},
#endif
};

// GNU strerror_r returns the text, the XSI one fills the buffer; accept either.
[[maybe_unused]] const char *errorMessage(int, const char *buffer) {
    return buffer;
}
[[maybe_unused]] const char *errorMessage(const char *message, const char *) {
    return message;
}

unsigned long statusOf(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return PLAT_SERIAL_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return PLAT_SERIAL_DENIED;
    case ENOMEM:
        return PLAT_SERIAL_NO_MEMORY;
    case EINVAL:
        return PLAT_SERIAL_UNSUPPORTED;
    default:
        return PLAT_SERIAL_SYSTEM_ERROR;
    }
}

// Describes the failed call with errno `code` and returns its status.
unsigned long failCall(const char *call, int code, char *error) {
    char buffer[256] = "";
    const char *message = errorMessage(strerror_r(code, buffer, sizeof(buffer)), buffer);
    if (message == nullptr || message[0] == '\0') {
        message = "unknown error";
    }
    std::snprintf(error, PLAT_SERIAL_ERROR_SIZE, "%s failed (errno %d: %s)", call, code, message);
    return statusOf(code);
}

unsigned long failText(unsigned long status, const char *text, char *error) {
    std::snprintf(error, PLAT_SERIAL_ERROR_SIZE, "%s", text);
    return status;
}

// A modem-control request (DTR, RTS) on a line that has no modem lines: a pseudo-terminal answers
// ENOTTY or EINVAL where a USB serial adapter accepts it. The request is moot there, so it counts
// as done; any other failure is real.
bool modemControl(int fd, unsigned long request, int bits, int *code) {
    if (ioctl(fd, request, &bits) == 0 || errno == ENOTTY || errno == EINVAL) {
        return true;
    }
    *code = errno;
    return false;
}

bool speedFor(uint32_t rate, speed_t *speed) {
    for (const BaudEntry &entry : BAUD_RATES) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

#if defined(__linux__)
// The FTDI driver's latency timer in sysfs (/sys/bus/usb-serial/devices/ttyUSB0/latency_timer).
bool writeLatencyTimer(int fd, uint32_t milliseconds) {
    char tty[256];
    if (ttyname_r(fd, tty, sizeof(tty)) != 0) {
        return false;
    }
    const char *name = std::strrchr(tty, '/');
    name = name != nullptr ? name + 1 : tty;
    char path[512];
    std::snprintf(path, sizeof(path), "/sys/bus/usb-serial/devices/%s/latency_timer", name);
    int timer = open(path, O_WRONLY | O_CLOEXEC);
    if (timer < 0) {
        return false;
    }
    char value[16];
    int length = std::snprintf(value, sizeof(value), "%u\n", static_cast<unsigned>(milliseconds));
    bool written = write(timer, value, static_cast<size_t>(length)) == length;
    close(timer);
    return written;
}

// The serial driver's low-latency flag (the FTDI driver then uses its shortest timer).
bool setLowLatencyFlag(int fd) {
    serial_struct settings;
    std::memset(&settings, 0, sizeof(settings));
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        return false;
    }
    if ((settings.flags & ASYNC_LOW_LATENCY) != 0) {
        return true;
    }
    settings.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &settings) == 0;
}
#endif

} // namespace

unsigned long plat_serialOpen(const char *path, PlatSerial **port, char *error) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return failCall("open", errno, error);
    }
    const char *call = nullptr;
    if (ioctl(fd, TIOCEXCL) != 0) {
        call = "ioctl(TIOCEXCL)";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        call = "flock";
    } else {
        // Non-blocking was only for the open itself (no wait for a carrier); reads return at once
        // through VMIN/VTIME, writes wait for the device.
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            call = "fcntl";
        }
    }
    if (call != nullptr) {
        int code = errno;
        close(fd);
        return failCall(call, code, error);
    }
    PlatSerial *record = new (std::nothrow) PlatSerial{fd, 0};
    if (record == nullptr) {
        close(fd);
        return failText(PLAT_SERIAL_NO_MEMORY, "Unable to allocate a serial handle", error);
    }
    *port = record;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialClose(PlatSerial *port, char *error) {
    int result = close(port->fd);
    int code = errno;
    delete port;
    return result == 0 ? PLAT_SERIAL_OK : failCall("close", code, error);
}

unsigned long plat_serialSetLine(PlatSerial *port, uint32_t baudRate, char *error) {
    speed_t speed;
    if (!speedFor(baudRate, &speed)) {
        std::snprintf(error, PLAT_SERIAL_ERROR_SIZE, "Unsupported serial baud rate %lu",
                      static_cast<unsigned long>(baudRate));
        return PLAT_SERIAL_UNSUPPORTED;
    }
    termios settings;
    if (tcgetattr(port->fd, &settings) != 0) {
        return failCall("tcgetattr", errno, error);
    }
    cc_t minimum = settings.c_cc[VMIN];
    cc_t time = settings.c_cc[VTIME];
    cfmakeraw(&settings); // binary: no translation, no echo, no signals; 8 bits, no parity
    // cfmakeraw keeps input XON/XOFF and restart-on-any-character: the tty would send XOFF and
    // XON bytes into the dongle's packets. Off as well; RTS/CTS stays (plat_serialSetFlowControl).
    settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    settings.c_cc[VMIN] = minimum;
    settings.c_cc[VTIME] = time;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) {
        return failCall("cfsetspeed", errno, error);
    }
    if (tcsetattr(port->fd, TCSANOW, &settings) != 0) {
        return failCall("tcsetattr", errno, error);
    }
    int code = 0;
    if (!modemControl(port->fd, TIOCMBIS, TIOCM_DTR, &code)) {
        return failCall("ioctl(TIOCMBIS)", code, error);
    }
    if (tcflush(port->fd, TCIOFLUSH) != 0) {
        return failCall("tcflush", errno, error);
    }
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetTimeouts(PlatSerial *port, uint32_t readTotalMs, uint32_t writeTotalMs,
                                     char *error) {
    termios settings;
    if (tcgetattr(port->fd, &settings) != 0) {
        return failCall("tcgetattr", errno, error);
    }
    // VTIME counts tenths of a second, at most 25.5 s.
    uint32_t tenths = readTotalMs == 0 ? 0 : (readTotalMs + 99) / 100;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = static_cast<cc_t>(tenths > 255 ? 255 : tenths);
    if (tcsetattr(port->fd, TCSANOW, &settings) != 0) {
        return failCall("tcsetattr", errno, error);
    }
    port->writeTimeoutMs = writeTotalMs;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetFlowControl(PlatSerial *port, bool rtsCts, char *error) {
    termios settings;
    if (tcgetattr(port->fd, &settings) != 0) {
        return failCall("tcgetattr", errno, error);
    }
    if (rtsCts) {
        settings.c_cflag |= CRTSCTS;
    } else {
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    if (tcsetattr(port->fd, TCSANOW, &settings) != 0) {
        return failCall("tcsetattr", errno, error);
    }
    // With RTS/CTS the driver drives RTS; without it, RTS is held off.
    int code = 0;
    if (!rtsCts && !modemControl(port->fd, TIOCMBIC, TIOCM_RTS, &code)) {
        return failCall("ioctl(TIOCMBIC)", code, error);
    }
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetLatency(PlatSerial *port, uint32_t milliseconds, char *error) {
#if defined(__linux__)
    if (writeLatencyTimer(port->fd, milliseconds) || setLowLatencyFlag(port->fd)) {
        return PLAT_SERIAL_OK;
    }
#else
    (void)port;
    (void)milliseconds;
#endif
    return failText(PLAT_SERIAL_UNAVAILABLE,
                    "FTDI latency timer is unavailable for this serial device", error);
}

unsigned long plat_serialRead(PlatSerial *port, void *buffer, size_t count, size_t *bytesRead,
                              char *error) {
    *bytesRead = 0;
    for (;;) {
        ssize_t got = read(port->fd, buffer, count);
        if (got >= 0) {
            *bytesRead = static_cast<size_t>(got);
            return PLAT_SERIAL_OK;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return PLAT_SERIAL_OK;
        }
        if (errno != EINTR) {
            return failCall("read", errno, error);
        }
    }
}

unsigned long plat_serialWrite(PlatSerial *port, const void *data, size_t count,
                               size_t *bytesWritten, char *error) {
    *bytesWritten = 0;
    if (count == 0) {
        return PLAT_SERIAL_OK;
    }
    if (port->writeTimeoutMs > 0) {
        pollfd ready = {port->fd, POLLOUT, 0};
        int result;
        do {
            result = poll(&ready, 1, static_cast<int>(port->writeTimeoutMs));
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            return failCall("poll", errno, error);
        }
        if (result == 0) {
            return failText(PLAT_SERIAL_SYSTEM_ERROR, "write completed without writing data",
                            error);
        }
    }
    for (;;) {
        ssize_t written = write(port->fd, data, count);
        if (written > 0) {
            *bytesWritten = static_cast<size_t>(written);
            return PLAT_SERIAL_OK;
        }
        if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return failText(PLAT_SERIAL_SYSTEM_ERROR, "write completed without writing data",
                            error);
        }
        if (errno != EINTR) {
            return failCall("write", errno, error);
        }
    }
}

unsigned long plat_serialQueueStatus(PlatSerial *port, uint32_t *inQueue, uint32_t *outQueue,
                                     uint32_t *errorFlags, char *error) {
    int queued = 0;
    if (ioctl(port->fd, FIONREAD, &queued) != 0) {
        return failCall("ioctl(FIONREAD)", errno, error);
    }
    // Not every tty reports its output queue; that level is informational only.
    int sending = 0;
    if (ioctl(port->fd, TIOCOUTQ, &sending) != 0) {
        sending = 0;
    }
    *inQueue = queued > 0 ? static_cast<uint32_t>(queued) : 0;
    *outQueue = sending > 0 ? static_cast<uint32_t>(sending) : 0;
    *errorFlags = 0;
    return PLAT_SERIAL_OK;
}
