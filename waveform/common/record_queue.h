// Record queue: a bounded FIFO of variable-length byte records in caller storage, the hand-over
// from a thread that must never wait (scheduler, listener) to a writer thread.
// Pure: no lock, no clock, no allocation. The owner holds its own lock around every call and
// passes the monotonic time in (queued_writer.h is that owner for the service).
// When a record does not fit, the newest one (the record being pushed) is dropped and counted; the
// records already queued are kept. The drops are reported in one of two ways, chosen at init:
// - inline notes (a queue whose reader is the output itself, such as standard output): the first
//   push after a drop, at most one per note interval, queues a drop note (tag
//   RECORD_TAG_DROP_NOTE, payload RecordDropNote) in front of its own record, so the note stands
//   where records went missing and the order of everything else is kept;
// - taken notes (a queue whose reader may stay stuck, so nothing behind it would ever be read):
//   the pushing side asks recordQueue_takeDrops and reports them itself.
#pragma once

#include <cstddef>
#include <cstdint>

// Tag of the notes the queue writes itself; owners use tags from 1 up.
constexpr uint8_t RECORD_TAG_DROP_NOTE = 0;
// Bytes every record takes in the storage in front of its payload.
constexpr size_t RECORD_HEADER_BYTES = 5;

struct RecordDropNote {
    uint64_t dropped; // records dropped since the previous note
    uint64_t total;   // records dropped since the queue was set up
};

// Note interval for a queue whose drops are taken by the pushing side, not noted inline.
constexpr uint64_t RECORD_NOTES_TAKEN = 0;

struct RecordQueue {
    uint8_t *storage;      // caller memory, `capacity` bytes
    size_t capacity;       // bytes
    size_t head;           // offset of the oldest record's header
    size_t used;           // bytes held (headers included)
    uint32_t records;      // records held
    uint64_t unreported;   // records dropped since the last note
    uint64_t droppedTotal; // records dropped since init
    uint64_t
        noteIntervalNs; // at least this long between two notes; RECORD_NOTES_TAKEN: none inline
    uint64_t takeIntervalNs; // taken notes: at least this long between two
    uint64_t lastNoteNs;     // time of the last note
    bool noted;              // a note was queued since init
};

enum RecordPushResult {
    RECORD_QUEUED = 0,  // the record is queued (a drop note may have gone in front of it)
    RECORD_DROPPED = 1, // it did not fit (or was too long for the queue): dropped and counted
};

// Sets the queue up empty over `storage`. A capacity of RECORD_HEADER_BYTES or less holds nothing.
// noteIntervalNs: the spacing of inline notes, or RECORD_NOTES_TAKEN (then recordQueue_takeDrops
// reports them at most once a second).
void recordQueue_init(RecordQueue *queue, uint8_t *storage, size_t capacity,
                      uint64_t noteIntervalNs);
// Taken notes: true with *note filled when records were dropped since the last note and the last
// one is at least a second old (or there was none); the drops then count as reported.
bool recordQueue_takeDrops(RecordQueue *queue, uint64_t nowNs, RecordDropNote *note);
// Empties the queue; the counters and the note time are kept.
void recordQueue_clear(RecordQueue *queue);
// Queues one record of `length` bytes (at most 2^24 - 1) with `tag` (from 1 up).
RecordPushResult recordQueue_push(RecordQueue *queue, uint8_t tag, const void *bytes, size_t length,
                                  uint64_t nowNs);
// Takes the oldest record: its full length, or -1 when the queue is empty. The first `capacity`
// bytes of it go to `out` (the rest is lost: size `out` for the longest record pushed).
long recordQueue_pop(RecordQueue *queue, uint8_t *tag, uint8_t *out, size_t capacity);
// Drop notes travel as their payload; this reads one back (false when the length is wrong).
bool recordQueue_readNote(const uint8_t *payload, size_t length, RecordDropNote *note);
