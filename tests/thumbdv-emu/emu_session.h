// Test helper: one running emulator and a raw client descriptor on its pty.
#pragma once

#include "tests/support/emu_process.h"
#include "waveform/vocoder/dv3000.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int REPLY_TIMEOUT_MS = 3000; // generous: the machine is shared
constexpr int SILENCE_WAIT_MS = 400;   // how long "no reply" is waited for

class EmuSession {
  public:
    ~EmuSession();
    // Starts the emulator with these options and opens its pty at this baud rate.
    bool start(const std::vector<std::string> &options, unsigned baud = 460800);
    // Closes the client side and opens `path` (the pty or a link to it) again.
    bool reopen(const std::string &path, unsigned baud = 460800);
    int fd() const { return fd_; }
    EmuProcess &process() { return emu_; }
    const std::string &error() const { return error_; }

    bool send(const uint8_t *bytes, size_t length);
    bool send(const Dv3000Request &request) { return send(request.bytes, request.length); }
    bool read(std::vector<uint8_t> *packet, int timeoutMs = REPLY_TIMEOUT_MS);
    bool exchange(const Dv3000Request &request, std::vector<uint8_t> *reply);
    bool exchange(const std::vector<uint8_t> &request, std::vector<uint8_t> *reply);
    // True when no byte arrives within SILENCE_WAIT_MS.
    bool staysQuiet();
    // Reset and the eight initialisation packets, each answered; parity is off afterwards.
    bool initialise();

  private:
    EmuProcess emu_;
    int fd_ = -1;
    std::string error_;
};

// Encode request of `count` samples / decode request of 9 AMBE bytes, built by the service's code.
std::vector<uint8_t> encodeRequest(const int16_t *samples, uint32_t count);
std::vector<uint8_t> decodeRequest(const uint8_t *ambe);
