// The audio schedule of radio-sim: 187.5 packets per second on absolute monotonic times, and the
// timestamp each packet carries. Pure functions; single-threaded use.
#pragma once

#include "tools/radio-sim/vita_packet.h"

#include <cstdint>

// Packet k is due at startNs + k x 16/3 ms exactly (integer arithmetic, so the schedule never
// drifts however long it runs); its timestamp is the start's plus k x 5333333333 ps.
struct PacketClock {
    uint64_t startNs = 0; // monotonic time of packet 0
    uint64_t ticks = 0;   // packets already due and handled
    VitaStamp stamp;      // timestamp of the next packet
};

// Starts the schedule: packet 0 is due at nowNs and carries wallNs (nanoseconds since 1970,
// rounded down to whole microseconds, the resolution of a real radio's clock).
void packetClock_start(PacketClock *clock, uint64_t nowNs, uint64_t wallNs);
uint64_t packetClock_dueNs(const PacketClock *clock);
// The next packet has been handled.
void packetClock_advance(PacketClock *clock);
