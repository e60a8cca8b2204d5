// Test helper: a dongle played on the far end of a serial line (tests/vocoder/serial_peer.h). A
// thread reads whole packets and answers control requests as the chip does and each encode or
// decode request with a well-formed reply the moment its last byte has arrived. Encoded replies
// carry a running count in AMBE byte 0. An armed fault replaces the next encoded reply; after it
// the dongle answers nothing but a reset (a chip that lost its way), so the fault alone decides
// what the reader sees. While holding, encode and decode replies are kept back in order until the
// test lets them go, so the test decides which replies exist when.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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

    // From now on encode and decode replies are kept back instead of sent (control replies and
    // armed faults still go out at once).
    void holdReplies();
    // Sends the oldest `count` replies kept back (all there are when fewer). Any thread.
    void releaseHeld(size_t count);
    // Sends every reply kept back; later replies go out at once again. Any thread.
    void stopHolding();
    // Replies kept back and not yet sent. Any thread.
    size_t heldCount();

  private:
    void reply(const uint8_t *bytes, size_t length);
    void replyOrHold(const uint8_t *bytes, size_t length);
    void sendHeldLocked(size_t count); // the oldest `count` kept back; writeMutex_ held
    void answer(const std::vector<uint8_t> &packet);
    void run();

    SerialPeer *peer_;
    std::atomic<const std::vector<uint8_t> *> fault_{nullptr};
    std::atomic<bool> stop_{false};
    bool lost_ = false; // after a fault: answer only a reset
    uint8_t encoded_ = 0;
    std::mutex writeMutex_; // every write to the line, holding_ and held_
    bool holding_ = false;
    std::deque<std::vector<uint8_t>> held_; // replies kept back, oldest first
    std::thread thread_;
};
