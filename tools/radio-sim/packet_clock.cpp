// The audio schedule of radio-sim.
#include "tools/radio-sim/packet_clock.h"

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
// 128 samples at 24 kHz: 16/3 ms per packet.
constexpr uint64_t PERIOD_NS_NUMERATOR = 16000000ULL;
constexpr uint64_t PERIOD_NS_DENOMINATOR = 3ULL;

} // namespace

void packetClock_start(PacketClock *clock, uint64_t nowNs, uint64_t wallNs) {
    clock->startNs = nowNs;
    clock->ticks = 0;
    clock->stamp.seconds = static_cast<uint32_t>(wallNs / NS_PER_SECOND);
    // Nanoseconds are cut to microseconds first, then scaled to picoseconds: 123456789 ns becomes
    // 123456 us, stored as 123456000000 ps.
    clock->stamp.picoseconds = (wallNs % NS_PER_SECOND) / 1000 * 1000000ULL;
}

uint64_t packetClock_dueNs(const PacketClock *clock) {
    // Multiplying before dividing keeps the rounding from adding up: ticks 1, 2 and 3 are due
    // 5333333, 10666666 and exactly 16000000 ns after the start.
    return clock->startNs + clock->ticks * PERIOD_NS_NUMERATOR / PERIOD_NS_DENOMINATOR;
}

void packetClock_advance(PacketClock *clock) {
    clock->ticks += 1;
    clock->stamp = vitaStamp_next(clock->stamp);
}
