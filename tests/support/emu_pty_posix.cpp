// Test helper: raw termios client of the emulator's pty.
#include "tests/support/emu_pty.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Pairs a plain baud rate with the termios constant for it, since the two need not be the same
// number.
struct BaudEntry {
    unsigned rate;
    speed_t code;
};

const BaudEntry BAUDS[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Reads exactly `count` bytes before the deadline.
bool readExactly(int fd, uint8_t *out, size_t count, Clock::time_point deadline) {
    size_t have = 0;
    while (have < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Also keeps a negative timeout from reaching poll, which would then wait without limit.
        // The time left is cut to whole milliseconds, so less than 1 ms counts as expired.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        // A signal is no failure: the loop goes round and works out the remaining time afresh.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        ssize_t got = read(fd, out + have, count - have);
        // The descriptor is non-blocking, so a read may find nothing even after poll reported it
        // ready.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return false; // hung up
        }
        have += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

bool emuPty_setBaud(int fd, unsigned baud) {
    for (const BaudEntry &entry : BAUDS) {
        if (entry.rate != baud) {
            continue;
        }
        termios settings;
        if (tcgetattr(fd, &settings) != 0) {
            return false;
        }
        // Turns off echo, line editing and character translation, which would alter binary
        // packets.
        cfmakeraw(&settings);
        // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
        settings.c_cflag |= CLOCAL | CREAD;
        // With both values zero a read does not wait for bytes; the waiting is done by poll in
        // readExactly.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetispeed(&settings, entry.code);
        cfsetospeed(&settings, entry.code);
        return tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    // A rate that is not in the table is refused, and emuPty_open then fails too.
    return false;
}

int emuPty_open(const std::string &path, unsigned baud) {
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs the test executes.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!emuPty_setBaud(fd, baud)) {
        close(fd);
        return -1;
    }
    return fd;
}

void emuPty_close(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

void emuPty_discardInput(int fd) {
    tcflush(fd, TCIFLUSH);
}

bool emuPty_write(int fd, const uint8_t *bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, bytes + done, length - done);
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The output queue is full or a signal came: wait up to 100 ms for room, then try the
            // same bytes again.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool emuPty_readPacket(int fd, std::vector<uint8_t> *packet, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    packet->assign(4, 0);
    if (!readExactly(fd, packet->data(), 4, deadline)) {
        // A missing header leaves the packet empty, while a payload cut short leaves it at its
        // announced size, with zeros where nothing arrived.
        packet->clear();
        return false;
    }
    // The length is big-endian in bytes 1 and 2: 0x00 0x0A gives 10, so 14 bytes in total.
    size_t payload = static_cast<size_t>((*packet)[1]) << 8 | (*packet)[2];
    packet->resize(4 + payload);
    return readExactly(fd, packet->data() + 4, payload, deadline);
}

bool emuPty_exchange(int fd, const uint8_t *request, size_t length, std::vector<uint8_t> *reply,
                     int timeoutMs) {
    // Nothing is read if the write fails. Queued input is not discarded first, so bytes left from
    // an earlier exchange would be taken as this reply.
    return emuPty_write(fd, request, length) && emuPty_readPacket(fd, reply, timeoutMs);
}
