// Test helper: raw serial client, POSIX form (a pty through emu_pty).
#include "tests/support/emu_port.h"

#include "tests/support/emu_pty.h"

#include <cerrno>
#include <cstring>

// Wraps a descriptor from the emu_pty functions in a heap object that emuPort_open creates and
// emuPort_close destroys. Failures leave their text in one file-wide string, which a later success
// does not clear, so read it only after a call has failed.
struct EmuPort {
    int fd;
};

namespace {
std::string lastError;
}

EmuPort *emuPort_open(const std::string &name, unsigned baud) {
    int fd = emuPty_open(name, baud);
    if (fd < 0) {
        lastError = "cannot open " + name + ": " + strerror(errno);
        return nullptr;
    }
    return new EmuPort{fd};
}

void emuPort_close(EmuPort *port) {
    if (port != nullptr) {
        emuPty_close(port->fd);
        delete port;
    }
}

const std::string &emuPort_lastError() {
    return lastError;
}

bool emuPort_exchange(EmuPort *port, const uint8_t *request, size_t length,
                      std::vector<uint8_t> *reply, int timeoutMs) {
    // A null port, a failed write and a timeout all give the same text.
    if (port == nullptr || !emuPty_exchange(port->fd, request, length, reply, timeoutMs)) {
        lastError = "no complete reply";
        return false;
    }
    return true;
}
