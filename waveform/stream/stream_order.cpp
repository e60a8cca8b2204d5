// Stream order: the one-packet hold, and counts read together with timestamps.
//
// Each entry remembers the last packet released in order. A new packet is first classified
// against it: with timestamps on both (and trusted: they have been seen to advance by one period
// per count), the number of packet periods between them (rounded) gives the loss, provided it
// agrees with the 4-bit count modulo 16. Zero periods with the same count is a repeat; up to 16
// periods back, with the count that belongs there, a late packet. Timestamps that disagree with
// the counts (a clock that stepped) are not trusted until two packets one count apart are one
// period apart again; meanwhile the count alone decides. Without timestamps the count alone
// decides, as it always has: the expected count is in sequence, the last count a repeat, anything
// else a gap modulo 16.
// A gap of exactly one is held instead of released. While a packet is held, the next one either
// is the missing one (released first, then the held one, both in sequence), or it is not, and the
// held one goes out as a real loss of one before the new packet is classified against it.
#include "waveform/stream/stream_order.h"

#include <cstdio>

namespace {

constexpr int64_t PACKET_PS = static_cast<int64_t>(VITA_EXPECTED_INTERVAL_PS);

struct Classification {
    StreamOrderKind kind;
    uint32_t missing;
    bool inconsistent; // the timestamps disagree with the counts: they are not trusted any more
};

constexpr int64_t LATE_WINDOW = 16; // a late packet is at most this many periods behind

bool hasStamp(const StreamOrderPacket &p) {
    return p.seconds != 0 || p.fractional != 0;
}

// Packet periods from a to b, rounded to the nearest whole period.
int64_t periodsBetween(const StreamOrderPacket &a, const StreamOrderPacket &b) {
    const int64_t ps = vitaTiming_intervalPs(a.seconds, a.fractional, b.seconds, b.fractional);
    if (ps >= 0)
        return ps / PACKET_PS + (ps % PACKET_PS >= PACKET_PS / 2 ? 1 : 0);
    const int64_t back = ps == INT64_MIN ? INT64_MAX : -ps;
    return -(back / PACKET_PS + (back % PACKET_PS >= PACKET_PS / 2 ? 1 : 0));
}

Classification byCountAlone(const StreamOrderPacket &last, const StreamOrderPacket &p,
                            bool inconsistent) {
    const uint32_t expected = (last.count + 1) & 0xF;
    if (p.count == expected)
        return {STREAM_ORDER_IN_SEQUENCE, 0, inconsistent};
    if (p.count == last.count)
        return {STREAM_ORDER_DUPLICATE, 0, inconsistent};
    return {STREAM_ORDER_GAP, (p.count - expected) & 0xF, inconsistent};
}

Classification classify(const StreamOrderEntry *entry, const StreamOrderPacket &p) {
    const StreamOrderPacket &last = entry->last;
    if (!entry->stampsTrusted || !hasStamp(last) || !hasStamp(p))
        return byCountAlone(last, p, false);
    const uint32_t byCount = (p.count - last.count - 1) & 0xF; // loss modulo 16
    const int64_t periods = periodsBetween(last, p);
    if (periods >= 1 && static_cast<uint32_t>((periods - 1) & 0xF) == byCount) {
        const int64_t missing = periods - 1 > UINT32_MAX ? UINT32_MAX : periods - 1;
        return missing == 0
                   ? Classification{STREAM_ORDER_IN_SEQUENCE, 0, false}
                   : Classification{STREAM_ORDER_GAP, static_cast<uint32_t>(missing), false};
    }
    if (periods == 0 && p.count == last.count)
        return {STREAM_ORDER_DUPLICATE, 0, false};
    if (periods < 0 && periods >= -LATE_WINDOW &&
        ((static_cast<int64_t>(last.count) + periods) & 0xF) == p.count)
        return {STREAM_ORDER_LATE, 0, false};
    // A clock that stepped, or timestamps that do not follow the counts.
    return byCountAlone(last, p, true);
}

// The entry's last packet becomes p. Timestamps are trusted once two packets one count apart are
// one period apart, and no more when such a pair is not later at all (a clock that stands still).
void advance(StreamOrderEntry *entry, const StreamOrderPacket &p) {
    if (((p.count - entry->last.count) & 0xF) == 1 && hasStamp(p) && hasStamp(entry->last)) {
        const int64_t periods = periodsBetween(entry->last, p);
        if (periods == 1)
            entry->stampsTrusted = true;
        else if (periods <= 0)
            entry->stampsTrusted = false;
    }
    entry->last = p;
}

void release(StreamOrderOutcome *out, const StreamOrderPacket &p, StreamOrderKind kind,
             uint32_t missing) {
    if (out->releaseCount < STREAM_ORDER_MAX_RELEASES)
        out->releases[out->releaseCount++] = StreamOrderRelease{p.item, kind, missing};
}

char *nextLine(StreamOrderOutcome *out) {
    return out->lineCount < STREAM_ORDER_MAX_LINES ? out->lines[out->lineCount++] : nullptr;
}

void gapLine(StreamOrderOutcome *out, uint32_t streamId, const StreamOrderPacket &last,
             const StreamOrderPacket &p, uint32_t missing) {
    if (char *line = nextLine(out))
        snprintf(line, VITA_LINE_SIZE,
                 "CORVANE_DSTAR_DIAG vita_input_gap stream=0x%08X expected=%u received=%u "
                 "missing=%u timestamp=%llu\n",
                 streamId, (last.count + 1) & 0xF, p.count, missing,
                 static_cast<unsigned long long>(p.fractional));
}

void firstLine(StreamOrderOutcome *out, uint32_t streamId, const StreamOrderPacket &p) {
    if (char *line = nextLine(out))
        snprintf(line, VITA_LINE_SIZE,
                 "CORVANE_DSTAR_DIAG vita_input_first stream=0x%08X count=%u timestamp=%llu "
                 "samples=%u\n",
                 streamId, p.count, static_cast<unsigned long long>(p.fractional),
                 static_cast<unsigned>(VITA_AUDIO_SAMPLES));
}

// A packet classified against the entry's last one, with nothing held.
void place(StreamOrderEntry *entry, const StreamOrderPacket &p, uint64_t nowNs,
           StreamOrderOutcome *out) {
    const Classification c = classify(entry, p);
    if (c.inconsistent)
        entry->stampsTrusted = false;
    const uint32_t expected = (entry->last.count + 1) & 0xF;
    const unsigned long long ts = p.fractional;
    switch (c.kind) {
    case STREAM_ORDER_IN_SEQUENCE:
        release(out, p, c.kind, 0);
        advance(entry, p);
        break;
    case STREAM_ORDER_GAP:
        if (c.missing == 1) {
            entry->holding = true;
            entry->held = p;
            entry->heldSinceNs = nowNs;
            break;
        }
        gapLine(out, entry->streamId, entry->last, p, c.missing);
        release(out, p, c.kind, c.missing);
        advance(entry, p);
        break;
    case STREAM_ORDER_DUPLICATE:
        if (char *line = nextLine(out))
            snprintf(line, VITA_LINE_SIZE,
                     "CORVANE_DSTAR_DIAG vita_input_duplicate stream=0x%08X expected=%u "
                     "received=%u timestamp=%llu\n",
                     entry->streamId, expected, p.count, ts);
        release(out, p, c.kind, 0);
        break;
    case STREAM_ORDER_LATE:
        if (char *line = nextLine(out))
            snprintf(line, VITA_LINE_SIZE,
                     "CORVANE_DSTAR_DIAG vita_input_late stream=0x%08X expected=%u received=%u "
                     "timestamp=%llu\n",
                     entry->streamId, expected, p.count, ts);
        release(out, p, c.kind, 0);
        break;
    case STREAM_ORDER_FIRST:
    case STREAM_ORDER_REORDERED:
        break;
    }
}

// The held packet goes out as what it is: one lost before it.
void giveUpHold(StreamOrderEntry *entry, StreamOrderOutcome *out) {
    gapLine(out, entry->streamId, entry->last, entry->held, 1);
    release(out, entry->held, STREAM_ORDER_GAP, 1);
    advance(entry, entry->held);
    entry->holding = false;
}

bool sameTime(const StreamOrderEntry *entry, const StreamOrderPacket &a,
              const StreamOrderPacket &b) {
    return !entry->stampsTrusted || !hasStamp(a) || !hasStamp(b) || periodsBetween(a, b) == 0;
}

// Whether p, the next one after the entry's last, also comes before the held packet in time.
bool beforeHeld(const StreamOrderEntry *entry, const StreamOrderPacket &p) {
    return !entry->stampsTrusted || !hasStamp(p) || !hasStamp(entry->held) ||
           periodsBetween(p, entry->held) > 0;
}

} // namespace

void streamOrder_clear(StreamOrderTable *table) {
    if (table)
        *table = StreamOrderTable{};
}

void streamOrder_step(StreamOrderTable *table, uint32_t streamId, const StreamOrderPacket *packet,
                      uint64_t nowNs, StreamOrderOutcome *out) {
    if (!out)
        return;
    out->releaseCount = 0;
    out->lineCount = 0;
    if (!table || !packet)
        return;
    StreamOrderPacket p = *packet;
    p.count &= 0xF;
    StreamOrderEntry *entry = nullptr;
    StreamOrderEntry *free = nullptr;
    for (StreamOrderEntry &e : table->entries) {
        if (e.used && e.streamId == streamId) {
            entry = &e;
            break;
        }
        if (!e.used && !free)
            free = &e;
    }
    if (!entry) {
        entry = free ? free : &table->entries[streamId % STREAM_ORDER_ENTRIES];
        if (entry->used && entry->holding)
            giveUpHold(entry, out); // the stream that loses its entry gets its packet back
        *entry = StreamOrderEntry{};
        entry->used = true;
        entry->streamId = streamId;
        entry->last = p;
        firstLine(out, streamId, p);
        release(out, p, STREAM_ORDER_FIRST, 0);
        return;
    }
    if (entry->holding) {
        if (p.count == entry->held.count && sameTime(entry, entry->held, p)) {
            // The held packet again: a repeat, the hold goes on.
            if (char *line = nextLine(out))
                snprintf(line, VITA_LINE_SIZE,
                         "CORVANE_DSTAR_DIAG vita_input_duplicate stream=0x%08X expected=%u "
                         "received=%u timestamp=%llu\n",
                         streamId, (entry->held.count + 1) & 0xF, p.count,
                         static_cast<unsigned long long>(p.fractional));
            release(out, p, STREAM_ORDER_DUPLICATE, 0);
            return;
        }
        const Classification c = classify(entry, p);
        if (c.inconsistent)
            entry->stampsTrusted = false;
        if (c.kind == STREAM_ORDER_DUPLICATE || c.kind == STREAM_ORDER_LATE) {
            place(entry, p, nowNs, out); // an older packet again: the hold goes on
            return;
        }
        if (c.kind == STREAM_ORDER_IN_SEQUENCE && beforeHeld(entry, p)) {
            if (char *line = nextLine(out))
                snprintf(line, VITA_LINE_SIZE,
                         "CORVANE_DSTAR_DIAG vita_input_reordered stream=0x%08X count=%u "
                         "after=%u timestamp=%llu\n",
                         streamId, p.count, entry->held.count,
                         static_cast<unsigned long long>(p.fractional));
            release(out, p, STREAM_ORDER_REORDERED, 0);
            release(out, entry->held, STREAM_ORDER_IN_SEQUENCE, 0);
            advance(entry, p);
            advance(entry, entry->held);
            entry->holding = false;
            return;
        }
        giveUpHold(entry, out);
    }
    place(entry, p, nowNs, out);
}

void streamOrder_expire(StreamOrderTable *table, uint64_t nowNs, StreamOrderOutcome *out) {
    if (!out)
        return;
    out->releaseCount = 0;
    out->lineCount = 0;
    if (!table)
        return;
    for (StreamOrderEntry &e : table->entries) {
        if (e.used && e.holding && nowNs >= e.heldSinceNs + STREAM_ORDER_HOLD_NS) {
            giveUpHold(&e, out);
            return;
        }
    }
}

uint64_t streamOrder_nextDeadlineNs(const StreamOrderTable *table) {
    uint64_t deadline = 0;
    if (!table)
        return 0;
    for (const StreamOrderEntry &e : table->entries) {
        if (!e.used || !e.holding)
            continue;
        const uint64_t due = e.heldSinceNs + STREAM_ORDER_HOLD_NS;
        if (deadline == 0 || due < deadline)
            deadline = due;
    }
    return deadline;
}
