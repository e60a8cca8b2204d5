// Fuzz target for the stream order. The input is a sequence of 12-byte records: stream (few ids
// most of the time), count, timestamp (mostly on the packet schedule, with jumps, repeats and steps
// back, or none) and how far the monotonic clock moves on; a flag bit asks for an expiry instead of
// a packet. Invariants: each packet comes back in exactly one release (after a final expiry far in
// the future, nothing is held), a step releases at most two, gaps carry a loss and nothing else
// does, and a hold never outlives its deadline past an expiry call.
// A broken invariant traps, so the fuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "waveform/stream/stream_order.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Tracker {
    std::vector<int> released; // per packet: how often it came back
};

void take(const StreamOrderOutcome &out, std::vector<int> *ids, Tracker *tracker) {
    require(out.releaseCount <= STREAM_ORDER_MAX_RELEASES);
    require(out.lineCount <= STREAM_ORDER_MAX_LINES);
    for (size_t i = 0; i < out.lineCount; i++)
        require(memchr(out.lines[i], '\0', VITA_LINE_SIZE) != nullptr);
    for (size_t i = 0; i < out.releaseCount; i++) {
        const StreamOrderRelease &r = out.releases[i];
        require(r.item != nullptr);
        const int id = *static_cast<int *>(r.item);
        require(id >= 0 && static_cast<size_t>(id) < ids->size());
        tracker->released[static_cast<size_t>(id)] += 1;
        require((r.kind == STREAM_ORDER_GAP) == (r.missing > 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t records = size / 12;
    static StreamOrderTable table;
    streamOrder_clear(&table);
    std::vector<int> ids(records);
    Tracker tracker;
    tracker.released.assign(records, 0);
    uint64_t now = 1000000000ull;
    uint64_t place[4] = {0, 0, 0, 0};
    for (size_t n = 0; n < records; n++) {
        const uint8_t *r = data + 12 * n;
        ids[n] = static_cast<int>(n);
        now += static_cast<uint64_t>(r[11]) * 250000ull; // 0 to 64 ms
        StreamOrderOutcome out;
        if (r[0] & 0x40) {
            streamOrder_expire(&table, now, &out);
            take(out, &ids, &tracker);
            tracker.released[n] += 1; // no packet in this record
            const uint64_t deadline = streamOrder_nextDeadlineNs(&table);
            if (out.releaseCount == 0)
                require(deadline == 0 || deadline > now);
            continue;
        }
        const uint32_t stream =
            (r[0] & 0x80) ? (static_cast<uint32_t>(r[1]) << 8 | r[2]) : r[0] & 3;
        const size_t slot = stream & 3;
        // Mostly the next place on the schedule; sometimes a jump, a repeat or a step back.
        const int8_t move = static_cast<int8_t>(r[3]);
        if (move > 100)
            place[slot] += static_cast<uint64_t>(r[4]) << 4;
        else if (move < -100 && place[slot] > 3)
            place[slot] -= r[4] & 3;
        else if (move != 0)
            place[slot] += 1;
        StreamOrderPacket p = {&ids[n], r[5], 0, 0};
        if (!(r[6] & 1)) {
            const uint64_t ps = place[slot] * 5333333333ull + (r[7] & 2 ? r[8] * 1000000ull : 0);
            p.seconds = 1700000000u + static_cast<uint32_t>(ps / 1000000000000ull);
            p.fractional = ps % 1000000000000ull;
        }
        if (r[6] & 2)
            p.count = static_cast<uint32_t>(place[slot]); // the count that fits the schedule
        streamOrder_step(&table, stream, &p, now, &out);
        take(out, &ids, &tracker);
    }
    StreamOrderOutcome out;
    do {
        streamOrder_expire(&table, UINT64_MAX / 2, &out);
        take(out, &ids, &tracker);
    } while (out.releaseCount > 0);
    require(streamOrder_nextDeadlineNs(&table) == 0);
    for (int count : tracker.released)
        require(count == 1);
    return 0;
}
