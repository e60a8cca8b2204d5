// Record queue: bounded FIFO of byte records, drop-newest with counted, rate-limited notes.
//
// The storage is a byte ring. A record is a 5-byte header (3 bytes length, low byte first, then
// the tag) and its payload; both may wrap around the end of the storage. `used` counts every byte
// held, so a record fits exactly when its header and payload fit in capacity - used.
#include "waveform/common/record_queue.h"

#include <cstring>

namespace {

// The largest length that the three length bytes of a header can hold, 16,777,215.
constexpr size_t MAX_RECORD = 0xFFFFFF;

// Relies on used never exceeding capacity; the subtraction would wrap otherwise.
size_t freeBytes(const RecordQueue *q) {
    return q->capacity - q->used;
}

// Copies in up to two parts. With capacity 16, at 14 and length 5, two bytes go to offsets 14 and
// 15 and three to offsets 0 to 2. Needs at below capacity and length no greater than it.
void copyIn(RecordQueue *q, size_t at, const uint8_t *bytes, size_t length) {
    const size_t first = length < q->capacity - at ? length : q->capacity - at;
    memcpy(q->storage + at, bytes, first);
    memcpy(q->storage, bytes + first, length - first);
}

void copyOut(const RecordQueue *q, size_t at, uint8_t *out, size_t length) {
    const size_t first = length < q->capacity - at ? length : q->capacity - at;
    memcpy(out, q->storage + at, first);
    memcpy(out + first, q->storage, length - first);
}

// Divides by capacity, so it must not be zero: push refuses such a queue before getting here, and
// pop returns because it holds no records.
size_t advance(const RecordQueue *q, size_t at, size_t by) {
    return (at + by) % q->capacity;
}

// Caller checked the space.
void append(RecordQueue *q, uint8_t tag, const uint8_t *bytes, size_t length) {
    // A length of 300 is stored as 44, 1, 0. The byte after the tag is written as zero and pop
    // does not read it.
    const uint8_t header[RECORD_HEADER_BYTES] = {static_cast<uint8_t>(length),
                                                 static_cast<uint8_t>(length >> 8),
                                                 static_cast<uint8_t>(length >> 16), tag, 0};
    // The tail is not stored but derived from head and used, so used may grow only after both
    // copies. In a full ring the tail equals head, and used tells that apart from empty.
    const size_t tail = advance(q, q->head, q->used);
    copyIn(q, tail, header, RECORD_HEADER_BYTES);
    if (length > 0)
        copyIn(q, advance(q, tail, RECORD_HEADER_BYTES), bytes, length);
    q->used += RECORD_HEADER_BYTES + length;
    q->records += 1;
}

// Fixed low-byte-first order, which readU64 reverses, so a note's bytes do not depend on the
// machine.
void writeU64(uint8_t *out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t readU64(const uint8_t *in) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// Two 64-bit counts: the drops since the last report, then the total.
constexpr size_t NOTE_BYTES = 16;

} // namespace

void recordQueue_init(RecordQueue *queue, uint8_t *storage, size_t capacity,
                      uint64_t noteIntervalNs) {
    *queue = RecordQueue{};
    queue->storage = storage;
    // Without storage the capacity becomes 0, so every push is counted as a drop and nothing is
    // written through the null pointer.
    queue->capacity = storage ? capacity : 0;
    queue->noteIntervalNs = noteIntervalNs;
    queue->takeIntervalNs = 1000000000ull;
}

// Leaves the drop counters and the note timing alone, so drops not yet reported still are later.
void recordQueue_clear(RecordQueue *queue) {
    queue->head = 0;
    queue->used = 0;
    queue->records = 0;
}

RecordPushResult recordQueue_push(RecordQueue *queue, uint8_t tag, const void *bytes, size_t length,
                                  uint64_t nowNs) {
    const size_t need = RECORD_HEADER_BYTES + length;
    // The length limit is tested before need is used, so a sum that wrapped around for a huge
    // length cannot pass as small.
    if (queue->capacity == 0 || length > MAX_RECORD || (length > 0 && !bytes) ||
        need > freeBytes(queue)) {
        queue->unreported += 1;
        queue->droppedTotal += 1;
        return RECORD_DROPPED;
    }
    // The first note is due at once, later ones after the interval. A time before the last note
    // also counts as due, so a clock value out of order cannot hold notes back.
    const bool noteDue = queue->unreported > 0 && queue->noteIntervalNs != RECORD_NOTES_TAKEN &&
                         (!queue->noted || nowNs - queue->lastNoteNs >= queue->noteIntervalNs ||
                          nowNs < queue->lastNoteNs);
    // The note goes in only if the record still fits behind it. A 100-byte record needs 105 bytes
    // alone and 126 with the note; with less free, the record is queued alone and the count waits
    // for a later push.
    if (noteDue && need + RECORD_HEADER_BYTES + NOTE_BYTES <= freeBytes(queue)) {
        uint8_t note[NOTE_BYTES];
        writeU64(note, queue->unreported);
        writeU64(note + 8, queue->droppedTotal);
        append(queue, RECORD_TAG_DROP_NOTE, note, NOTE_BYTES);
        queue->unreported = 0;
        queue->lastNoteNs = nowNs;
        queue->noted = true;
    }
    append(queue, tag, static_cast<const uint8_t *>(bytes), length);
    return RECORD_QUEUED;
}

// Shares the unreported count and the last note time with push, so drops reported one way are not
// reported again the other way. *note is untouched when false is returned.
bool recordQueue_takeDrops(RecordQueue *queue, uint64_t nowNs, RecordDropNote *note) {
    const bool due = queue->unreported > 0 &&
                     (!queue->noted || nowNs - queue->lastNoteNs >= queue->takeIntervalNs ||
                      nowNs < queue->lastNoteNs);
    if (!due)
        return false;
    note->dropped = queue->unreported;
    note->total = queue->droppedTotal;
    queue->unreported = 0;
    queue->lastNoteNs = nowNs;
    queue->noted = true;
    return true;
}

// Returns the stored length, which may exceed capacity when the payload was cut. An empty record
// gives 0, so only a negative result means an empty queue.
long recordQueue_pop(RecordQueue *queue, uint8_t *tag, uint8_t *out, size_t capacity) {
    if (queue->records == 0)
        return -1;
    uint8_t header[RECORD_HEADER_BYTES];
    copyOut(queue, queue->head, header, RECORD_HEADER_BYTES);
    const size_t length = static_cast<size_t>(header[0]) | static_cast<size_t>(header[1]) << 8 |
                          static_cast<size_t>(header[2]) << 16;
    *tag = header[3];
    const size_t copied = length < capacity ? length : capacity;
    if (copied > 0 && out)
        copyOut(queue, advance(queue, queue->head, RECORD_HEADER_BYTES), out, copied);
    // Moves by the full stored length even after a cut copy, otherwise the next pop would read
    // payload bytes as a header.
    queue->head = advance(queue, queue->head, RECORD_HEADER_BYTES + length);
    queue->used -= RECORD_HEADER_BYTES + length;
    queue->records -= 1;
    // An empty ring can restart at offset 0, which spares the next records a split copy.
    if (queue->records == 0)
        queue->head = 0;
    return static_cast<long>(length);
}

bool recordQueue_readNote(const uint8_t *payload, size_t length, RecordDropNote *note) {
    // The exact length is required, so a note cut by a small output buffer is refused instead of
    // being read past its end.
    if (!payload || length != NOTE_BYTES)
        return false;
    note->dropped = readU64(payload);
    note->total = readU64(payload + 8);
    return true;
}
