// Test helper: one running emulator and a raw client descriptor on its pty.
#include "tests/thumbdv-emu/emu_session.h"

#include "tests/support/emu_pty.h"

#include <poll.h>

// Runs one emulator and holds one client descriptor on its pty. start() launches the process and
// then opens the pty through reopen(); the traffic methods all work on fd_, so they need one of
// these to have succeeded. exchange() is one write and one packet read, and initialise() chains
// such exchanges.
EmuSession::~EmuSession() {
    emuPty_close(fd_);
}

bool EmuSession::start(const std::vector<std::string> &options, unsigned baud) {
    if (!emu_.start(options)) {
        error_ = emu_.error();
        return false;
    }
    return reopen(emu_.ptyPath(), baud);
}

bool EmuSession::reopen(const std::string &path, unsigned baud) {
    // Closed before the new open, and fd_ is overwritten even when that fails, so a failed reopen
    // leaves the session without a descriptor.
    emuPty_close(fd_);
    fd_ = emuPty_open(path, baud);
    if (fd_ < 0) {
        error_ = "cannot open " + path;
        return false;
    }
    return true;
}

bool EmuSession::send(const uint8_t *bytes, size_t length) {
    return emuPty_write(fd_, bytes, length);
}

bool EmuSession::read(std::vector<uint8_t> *packet, int timeoutMs) {
    return emuPty_readPacket(fd_, packet, timeoutMs);
}

bool EmuSession::exchange(const Dv3000Request &request, std::vector<uint8_t> *reply) {
    return send(request) && read(reply);
}

bool EmuSession::exchange(const std::vector<uint8_t> &request, std::vector<uint8_t> *reply) {
    return send(request.data(), request.size()) && read(reply);
}

bool EmuSession::staysQuiet() {
    pollfd p{fd_, POLLIN, 0};
    // Only a timeout returns 0; data, a hang-up or a poll error all count as not quiet. Nothing is
    // read, so bytes that did arrive remain for the next read().
    return poll(&p, 1, SILENCE_WAIT_MS) == 0;
}

bool EmuSession::initialise() {
    std::vector<uint8_t> reply;
    if (!exchange(DV3000_RESET_REQUEST, &reply)) {
        return false;
    }
    for (const Dv3000Request &request : DV3000_INIT_REQUESTS) {
        if (!exchange(request, &reply)) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> encodeRequest(const int16_t *samples, uint32_t count) {
    std::vector<uint8_t> packet(DV3000_SPEECH_PACKET_SIZE(DV3000_MAX_SPEECH_SAMPLES));
    // The buffer starts at the largest size and is cut to the length the builder reports.
    packet.resize(dv3000_buildEncodeRequest(samples, count, packet.data(), packet.size()));
    return packet;
}

std::vector<uint8_t> decodeRequest(const uint8_t *ambe) {
    std::vector<uint8_t> packet(DV3000_CHANNEL_PACKET_SIZE);
    packet.resize(dv3000_buildDecodeRequest(ambe, DV3000_AMBE_BYTES, packet.data(), packet.size()));
    return packet;
}
