// Network faults of radio-sim on the receive-input stream.
//
// A due packet passes these steps in order: a stall loses it; drop loses it; wrong-id, truncate,
// oversize and foreign change the datagram; duplicate doubles it; a swap holds the first packet
// and lets it follow the second; late holds one packet until a given number of later ones have
// gone out; a burst keeps everything in the backlog until its end and then
// lets the backlog out before the packet that is due. Each counted fault takes one from its count
// per packet it touches, so several faults armed together combine.
#include "tools/radio-sim/udp_faults.h"

#include "tools/radio-sim/text.h"

namespace {

constexpr uint64_t NS_PER_MS = 1000000ULL;

bool take(uint32_t *left) {
    if (*left == 0) {
        return false;
    }
    *left -= 1;
    return true;
}

void writeWord(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

} // namespace

void udpFaults_arm(UdpFaults *faults, UdpFault fault, uint32_t amount, uint64_t nowNs) {
    switch (fault) {
    case UdpFault::Drop:
        faults->drop += amount;
        break;
    case UdpFault::Duplicate:
        faults->duplicate += amount;
        break;
    case UdpFault::Swap:
        faults->swapArmed = true;
        break;
    case UdpFault::Truncate:
        faults->truncate += amount;
        break;
    case UdpFault::Oversize:
        faults->oversize += amount;
        break;
    case UdpFault::WrongId:
        faults->wrongId += amount;
        break;
    case UdpFault::Foreign:
        faults->foreign += amount;
        break;
    case UdpFault::Stall:
        faults->stallUntilNs = nowNs + amount * NS_PER_MS;
        break;
    case UdpFault::Burst:
        faults->burstUntilNs = nowNs + amount * NS_PER_MS;
        break;
    case UdpFault::Late:
        faults->lateArmed = amount;
        break;
    }
}

void udpFaults_pass(UdpFaults *faults, const uint8_t *packet, size_t length, unsigned count,
                    uint64_t dueNs, std::vector<Datagram> *out, std::vector<std::string> *notes) {
    if (dueNs < faults->stallUntilNs) {
        notes->push_back(textf("stall count=%u", count));
        return;
    }
    if (take(&faults->drop)) {
        notes->push_back(textf("drop count=%u", count));
        return;
    }
    Datagram datagram;
    datagram.bytes.assign(packet, packet + length);
    if (take(&faults->wrongId) && length >= 8) {
        writeWord(datagram.bytes.data() + 4, faults->wrongStreamId);
        notes->push_back(textf("wrong-id count=%u id=0x%08X", count, faults->wrongStreamId));
    }
    if (take(&faults->truncate) && length > UDP_TRUNCATED_BYTES) {
        datagram.bytes.resize(UDP_TRUNCATED_BYTES);
        notes->push_back(textf("truncate count=%u bytes=%zu", count, UDP_TRUNCATED_BYTES));
    }
    if (take(&faults->oversize)) {
        datagram.bytes.resize(datagram.bytes.size() + UDP_OVERSIZE_EXTRA, 0);
        notes->push_back(textf("oversize count=%u bytes=%zu", count, datagram.bytes.size()));
    }
    if (take(&faults->foreign)) {
        datagram.foreign = true;
        notes->push_back(textf("foreign count=%u", count));
    }
    std::vector<Datagram> now;
    now.push_back(datagram);
    if (take(&faults->duplicate)) {
        now.push_back(datagram);
        notes->push_back(textf("duplicate count=%u", count));
    }
    if (faults->swapArmed && !faults->holding) {
        faults->holding = true;
        faults->held = std::move(now);
        notes->push_back(textf("swap hold count=%u", count));
        return;
    }
    if (faults->holding) {
        now.insert(now.end(), faults->held.begin(), faults->held.end());
        faults->held.clear();
        faults->holding = false;
        faults->swapArmed = false;
        notes->push_back(textf("swap release count=%u before the held packet", count));
    }
    if (faults->lateArmed > 0 && faults->lateHeld.empty()) {
        faults->lateLeft = faults->lateArmed;
        faults->lateArmed = 0;
        faults->lateHeld = std::move(now);
        notes->push_back(textf("late hold count=%u packets=%u", count, faults->lateLeft));
        return;
    }
    if (!faults->lateHeld.empty() && --faults->lateLeft == 0) {
        now.insert(now.end(), faults->lateHeld.begin(), faults->lateHeld.end());
        faults->lateHeld.clear();
        notes->push_back(textf("late release count=%u before the held packet", count));
    }
    if (dueNs < faults->burstUntilNs) {
        faults->backlog.insert(faults->backlog.end(), now.begin(), now.end());
        return;
    }
    if (!faults->backlog.empty()) {
        notes->push_back(textf("burst release packets=%zu", faults->backlog.size()));
        out->insert(out->end(), faults->backlog.begin(), faults->backlog.end());
        faults->backlog.clear();
    }
    out->insert(out->end(), now.begin(), now.end());
}
