// Test helper: the far end of a serial line as the master side of a pseudo-terminal.
#include "tests/vocoder/serial_peer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Owns the master descriptor; serialPeer_destroy closes it and frees the record.
struct SerialPeer {
    int master;
    char slavePath[128];
};

SerialPeer *serialPeer_create(std::string *reason) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side can be opened only after grantpt and unlockpt, in this order. If posix_openpt
    // fails, the later calls are skipped and there is nothing to close.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *reason = std::string("posix_openpt failed: ") + std::strerror(errno);
        if (master >= 0) {
            close(master);
        }
        return nullptr;
    }
    SerialPeer *peer = new SerialPeer{master, {}};
    if (ptsname_r(master, peer->slavePath, sizeof(peer->slavePath)) != 0) {
        *reason = "ptsname_r failed";
        // From here on the peer owns master, so destroying the peer also closes the descriptor.
        serialPeer_destroy(peer);
        return nullptr;
    }
    return peer;
}

void serialPeer_destroy(SerialPeer *peer) {
    if (peer != nullptr) {
        close(peer->master);
        delete peer;
    }
}

const char *serialPeer_devicePath(const SerialPeer *peer) {
    return peer->slavePath;
}

bool serialPeer_write(SerialPeer *peer, const void *data, size_t length) {
    const char *bytes = static_cast<const char *>(data);
    // A write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated, while a result of 0 counts as failure rather than looping
    // forever. A length of 0 succeeds without writing.
    while (length > 0) {
        ssize_t written = write(peer->master, bytes, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

size_t serialPeer_read(SerialPeer *peer, void *buffer, size_t length, uint32_t timeoutMs) {
    char *bytes = static_cast<char *>(buffer);
    size_t got = 0;
    uint32_t waited = 0;
    // Only rounds that bring no data count towards the timeout, so a steady stream may take longer
    // than timeoutMs. With 50 there are up to six empty polls of at most 10 ms each, and 0 still
    // allows one.
    while (got < length && waited <= timeoutMs) {
        pollfd ready = {peer->master, POLLIN, 0};
        int result = poll(&ready, 1, 10);
        if (result > 0 && (ready.revents & POLLIN) != 0) {
            ssize_t n = read(peer->master, bytes + got, length - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
        }
        waited += 10;
    }
    return got;
}

bool serialPeer_holdDeviceOutput(SerialPeer *peer, bool hold) {
    // Termios requests on the master act on the device (slave) side of the pseudo-terminal.
    termios settings;
    if (tcgetattr(peer->master, &settings) != 0) {
        return false;
    }
    if (hold) {
        settings.c_iflag |= IXON;
    } else {
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    }
    if (tcsetattr(peer->master, TCSANOW, &settings) != 0) {
        return false;
    }
    const char xoff = 0x13;
    // XOFF goes out only after IXON is set; without it the terminal would pass 0x13 to the device
    // as ordinary data.
    return !hold || serialPeer_write(peer, &xoff, 1);
}

void serialPeer_drain(SerialPeer *peer) {
    char scratch[512];
    for (;;) {
        pollfd ready = {peer->master, POLLIN, 0};
        // The zero timeout takes only what has already arrived, and testing POLLIN first keeps the
        // blocking read from waiting for more.
        if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0 ||
            read(peer->master, scratch, sizeof(scratch)) <= 0) {
            return;
        }
    }
}
