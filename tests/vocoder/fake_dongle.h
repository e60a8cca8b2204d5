// Test helper: a dongle played on the far end of a serial line (tests/vocoder/serial_peer.h). A
// thread reads whole packets and answers control requests as the chip does and each encode or
// decode request with a well-formed reply the moment its last byte has arrived. Encoded replies
// carry a running count in AMBE byte 0. An armed fault replaces the next encoded reply; after it
// the dongle answers nothing but a reset (a chip that lost its way), so the fault alone decides
// what the reader sees.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/vocoder/serial_peer.h"

class FakeDongle {
  public:
    explicit FakeDongle(SerialPeer *peer);
    ~FakeDongle(); // stops the thread; the line stays open
    FakeDongle(const FakeDongle &) = delete;
    FakeDongle &operator=(const FakeDongle &) = delete;

    // The bytes to send instead of the next encoded reply (empty: no reply at all). They must
    // outlive the dongle's use of them.
    void armFault(const std::vector<uint8_t> *reply) { fault_ = reply; }

  private:
    void reply(const uint8_t *bytes, size_t length);
    void answer(const std::vector<uint8_t> &packet);
    void run();

    SerialPeer *peer_;
    std::atomic<const std::vector<uint8_t> *> fault_{nullptr};
    std::atomic<bool> stop_{false};
    bool lost_ = false; // after a fault: answer only a reset
    uint8_t encoded_ = 0;
    std::thread thread_;
};
