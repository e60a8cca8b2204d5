// Network faults of radio-sim on the receive-input stream: which datagrams go out for each packet
// that falls due, in which order, changed how, from which source. Pure state machine; the sim's
// loop arms faults from the scenario and sends what comes out.
#pragma once

#include "tools/radio-sim/scenario.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t UDP_TRUNCATED_BYTES = 1048; // one word short of a packet
constexpr size_t UDP_OVERSIZE_EXTRA = 4;     // one word too long

struct Datagram {
    std::vector<uint8_t> bytes;
    bool foreign = false; // send from the foreign source address
};

struct UdpFaults {
    uint32_t wrongStreamId = 0; // the id "wrong-id" writes; set once by the sim
    uint32_t drop = 0;          // packets still to lose
    uint32_t duplicate = 0;     // packets still to send twice
    uint32_t truncate = 0;
    uint32_t oversize = 0;
    uint32_t wrongId = 0;
    uint32_t foreign = 0;
    bool swapArmed = false;         // the next two packets go out swapped
    bool holding = false;           // the first of them is held
    std::vector<Datagram> held;     // what was held for the swap
    uint32_t lateArmed = 0;         // the next packet goes out after this many later ones
    uint32_t lateLeft = 0;          // later packets still to pass the held one
    std::vector<Datagram> lateHeld; // what is held for "late"
    uint64_t stallUntilNs = 0;      // packets due before this are lost
    uint64_t burstUntilNs = 0;      // packets due before this wait in the backlog
    std::vector<Datagram> backlog;
};

// Arms one fault from now on (amount: packets, or milliseconds for stall and burst; for late the
// number of later packets that overtake the next one).
void udpFaults_arm(UdpFaults *faults, UdpFault fault, uint32_t amount, uint64_t nowNs);
// One packet (count: its 4-bit packet count) is due at dueNs: appends the datagrams to send now
// to *out, and one note per fault that touched it ("drop count=5") to *notes.
void udpFaults_pass(UdpFaults *faults, const uint8_t *packet, size_t length, unsigned count,
                    uint64_t dueNs, std::vector<Datagram> *out, std::vector<std::string> *notes);
