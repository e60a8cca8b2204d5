// Stream order: per stream, puts a packet that arrives one place late back in its place and tells
// real losses, repeats and late packets apart, from the 4-bit packet count and the timestamps.
// Networks reorder: two swapped packets read as a gap of 1 and then one of 14, and the receiver
// would conceal a packet that was not lost and demodulate the pair out of order. So when the count
// jumps by 2, that packet is held back (at most STREAM_ORDER_HOLD_NS) and the missing one, if it
// comes next, is released first. The 4-bit count cannot tell 16 lost packets from none, or 15 from
// a repeat; when both packets carry a timestamp (and the stream's timestamps have been seen to
// advance one period per packet), the time between them gives the multiple of 16, and a packet
// older than the last one released is late, not a gap. Timestamps that disagree with the counts
// (a radio clock that stepped) are set aside until they follow the counts again.
// Pure functions on caller memory: no clock (the time is an input), no socket, no log, no
// allocation. One table belongs to one thread (the listener's). Held items are the caller's: each
// one comes back in exactly one release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/stream/vita_format.h"

#define STREAM_ORDER_ENTRIES 64
#define STREAM_ORDER_HOLD_NS 16000000ull // three packet periods

struct StreamOrderPacket {
    void *item;          // the caller's (a descriptor); handed back in its release
    uint32_t count;      // 4-bit packet count
    uint32_t seconds;    // integer timestamp (s); with fractional 0 too: no timestamp
    uint64_t fractional; // fractional timestamp (ps)
};

struct StreamOrderEntry {
    bool used;
    uint32_t streamId;
    StreamOrderPacket last; // the last packet released in order (its item is not kept)
    bool stampsTrusted;     // two packets one count apart were one period apart
    bool holding;
    StreamOrderPacket held; // the packet after a gap of 1, waiting for the missing one
    uint64_t heldSinceNs;   // monotonic time it was held
};

struct StreamOrderTable {
    StreamOrderEntry entries[STREAM_ORDER_ENTRIES];
};

enum StreamOrderKind {
    STREAM_ORDER_FIRST,       // first packet of the stream (or it took over a reused entry)
    STREAM_ORDER_IN_SEQUENCE, // the next one
    STREAM_ORDER_GAP,         // `missing` packets were lost before it
    STREAM_ORDER_DUPLICATE,   // the same packet again: answer it, do not demodulate it
    STREAM_ORDER_REORDERED,   // it came after its successor, which was held: now in its place
    STREAM_ORDER_LATE,        // older than the last packet released: too late to use
};

struct StreamOrderRelease {
    void *item;
    StreamOrderKind kind;
    uint32_t missing; // packets lost just before this one (STREAM_ORDER_GAP), else 0
};

#define STREAM_ORDER_MAX_RELEASES 2
#define STREAM_ORDER_MAX_LINES 2
struct StreamOrderOutcome {
    StreamOrderRelease releases[STREAM_ORDER_MAX_RELEASES]; // in the order to deliver them
    size_t releaseCount;
    char lines[STREAM_ORDER_MAX_LINES][VITA_LINE_SIZE]; // diagnostic lines to print, in order
    size_t lineCount;
};

void streamOrder_clear(StreamOrderTable *table);
// One received packet of stream `streamId` at monotonic time nowNs: what to deliver now. Lines:
// vita_input_first, vita_input_gap (a real loss, once it is known), vita_input_duplicate,
// vita_input_reordered, vita_input_late.
void streamOrder_step(StreamOrderTable *table, uint32_t streamId, const StreamOrderPacket *packet,
                      uint64_t nowNs, StreamOrderOutcome *out);
// Releases the held packet of one stream whose hold has run out at nowNs (as a gap of 1);
// releaseCount 0 when none is due. Call until it releases nothing.
void streamOrder_expire(StreamOrderTable *table, uint64_t nowNs, StreamOrderOutcome *out);
// The earliest time a hold runs out; 0 when nothing is held.
uint64_t streamOrder_nextDeadlineNs(const StreamOrderTable *table);
