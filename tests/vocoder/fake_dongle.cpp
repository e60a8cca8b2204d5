/*
 * Worker and test threads meet here: the worker assembles one packet at a time from the line,
 * chooses an answer by packet type and either writes it or queues it, while tests arm a fault or
 * switch holding on and off. writeMutex_ covers the line writes, the switch and the queue
 * together, so two replies cannot interleave on the line. lost_ and encoded_ need no lock because
 * only the worker touches them.
 */
#include "tests/vocoder/fake_dongle.h"

#include "waveform/vocoder/dv3000.h"

// thread_ is declared last in the class, so the other members are already constructed when run()
// starts to use them.
FakeDongle::FakeDongle(SerialPeer *peer) : peer_(peer), thread_([this] { run(); }) {}

FakeDongle::~FakeDongle() {
    stop_ = true;
    thread_.join();
}

void FakeDongle::reply(const uint8_t *bytes, size_t length) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    serialPeer_write(peer_, bytes, length);
}

void FakeDongle::replyOrHold(const uint8_t *bytes, size_t length) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (holding_)
        held_.emplace_back(bytes, bytes + length);
    else
        serialPeer_write(peer_, bytes, length);
}

void FakeDongle::holdReplies() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    holding_ = true;
}

void FakeDongle::sendHeldLocked(size_t count) {
    for (; count > 0 && !held_.empty(); --count) {
        serialPeer_write(peer_, held_.front().data(), held_.front().size());
        held_.pop_front();
    }
}

void FakeDongle::releaseHeld(size_t count) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    sendHeldLocked(count);
}

void FakeDongle::stopHolding() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Flushing and clearing holding_ under one lock keeps the order: no new reply can overtake the
    // queued ones.
    sendHeldLocked(held_.size());
    holding_ = false;
}

size_t FakeDongle::heldCount() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    return held_.size();
}

void FakeDongle::answer(const std::vector<uint8_t> &packet) {
    uint8_t out[DV3000_PACKET_BUFFER_SIZE];
    uint8_t type = packet[3];
    bool reset =
        type == DV3000_TYPE_CONTROL && packet.size() > 4 && packet[4] == DV3000_FIELD_RESET;
    if (lost_ && !reset)
        return;
    lost_ = false;
    if (type == DV3000_TYPE_SPEECH) {
        // The exchange disarms the fault as it takes it, so one armFault call spoils one reply.
        if (const std::vector<uint8_t> *fault = fault_.exchange(nullptr)) {
            if (!fault->empty())
                reply(fault->data(), fault->size());
            lost_ = true;
            return;
        }
        uint8_t ambe[9] = {encoded_++, 2, 3, 4, 5, 6, 7, 8, 9};
        replyOrHold(out, dv3000_buildChannelReply(ambe, out, sizeof out));
    } else if (type == DV3000_TYPE_CHANNEL) {
        int16_t pcm[160] = {};
        replyOrHold(out, dv3000_buildSpeechReply(pcm, 160, out, sizeof out));
    } else if (packet.size() > 4) {
        uint8_t field = packet[4];
        if (field == DV3000_FIELD_RESET) {
            const uint8_t ready[] = {0x61, 0x00, 0x01, 0x00, DV3000_FIELD_READY};
            reply(ready, sizeof ready);
        } else if (field == DV3000_FIELD_PRODUCT_ID) {
            const uint8_t id[] = {0x61, 0x00, 0x05, 0x00, 0x30, 'T', 'S', 'T', 0};
            reply(id, sizeof id);
        } else {
            const uint8_t ok[] = {0x61, 0x00, 0x02, 0x00, field, 0x00};
            reply(ok, sizeof ok);
        }
    }
}

void FakeDongle::run() {
    while (!stop_) {
        std::vector<uint8_t> packet(4);
        // The short wait lets the loop notice stop_ on an idle line. Bytes other than 0x61 are
        // dropped singly until a packet start turns up.
        if (serialPeer_read(peer_, packet.data(), 1, 50) != 1 || packet[0] != 0x61)
            continue;
        if (serialPeer_read(peer_, packet.data() + 1, 3, 500) != 3)
            continue;
        // The length is big-endian and leaves out the 4 header bytes: 0x00 0x05 means 5 more
        // bytes, 9 in total.
        size_t length = (size_t(packet[1]) << 8) | packet[2];
        packet.resize(4 + length);
        if (serialPeer_read(peer_, packet.data() + 4, length, 500) != length)
            continue;
        answer(packet);
    }
}
