// Queued writer: a RecordQueue with its lock, a wake-up semaphore and one writer thread that hands
// each record, in order, to an output function. The thread that pushes never waits on the output:
// it holds the queue lock only for the copy; a full queue drops the newest record and counts it
// (record_queue.h: the drop notes reach the output like records).
// One QueuedWriter per slow place (standard output, the command connection, the capture files).
// Push, drain and the counters from any thread; the output function runs on the writer thread
// only, without the queue lock. Lock order: the queue lock is innermost except for logPrintf's
// output lock, which the output function may take (never while holding the queue lock).
// Stopping waits until a deadline, then leaves a writer that is stuck in its output running
// (the process is about to end), so no stop can hang on a stalled reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "waveform/common/record_queue.h"

struct PlatLock;
struct PlatSemaphore;
struct PlatThread;

// Writes one record on the writer thread; tag RECORD_TAG_DROP_NOTE carries a RecordDropNote
// (recordQueue_readNote).
typedef void (*QueuedWriterOutput)(void *context, uint8_t tag, const uint8_t *bytes, size_t length);

struct QueuedWriter {
    PlatLock *lock;          // guards queue, draining
    PlatSemaphore *wake;     // released when a record is queued or the stop is asked
    PlatSemaphore *progress; // released by the writer as it takes and ends a record while
                             // someone drains or push-waits
    PlatSemaphore *ended;    // released once by the writer thread as it ends
    PlatThread *thread;
    RecordQueue queue; // under lock
    uint8_t *storage;  // queue storage (utils_alloc)
    uint8_t *scratch;  // the writer's copy of one record, maxRecord bytes
    size_t maxRecord;  // longest record a push accepts
    bool writing;      // under lock: the writer holds a popped record not yet written
    bool draining;     // under lock: a drain or push-wait waits for progress
    QueuedWriterOutput output;
    void *context;
    std::atomic<bool> stop;
    std::atomic<bool> running; // started and not yet stopped
};

// Allocates the queue (capacity bytes) and starts the writer thread. false (nothing started,
// nothing left allocated) when memory, the lock, a semaphore or the thread cannot be had.
bool queuedWriter_start(QueuedWriter *writer, size_t capacity, size_t maxRecord,
                        uint64_t noteIntervalNs, QueuedWriterOutput output, void *context);
// Whether the writer runs (pushes are queued), false before start and after stop.
bool queuedWriter_running(const QueuedWriter *writer);
// Queues one record; false when it was dropped (full queue, longer than maxRecord, or no writer).
bool queuedWriter_push(QueuedWriter *writer, uint8_t tag, const void *bytes, size_t length,
                       uint64_t nowNs);
// Queues one record that must not be lost (the close of a file): when the queue is full, waits
// until the writer has taken enough records out, at most until deadlineNs (monotonic; a deadline
// that has passed tries once). false when there was still no room by then, the record is longer
// than maxRecord or no writer runs: nothing is queued and nothing counted (the caller reports it).
// One waiter at a time: not while another thread drains or push-waits on the same writer.
bool queuedWriter_pushWaiting(QueuedWriter *writer, uint8_t tag, const void *bytes, size_t length,
                              uint64_t deadlineNs);
// Waits until every record queued before the call has been written, at most until deadlineNs
// (monotonic). true when the queue was written out in time.
bool queuedWriter_drain(QueuedWriter *writer, uint64_t deadlineNs);
// Writes out what is queued and ends the thread, waiting at most until deadlineNs. true when the
// thread ended (it is joined); false when it is still stuck in its output (it is left running,
// detached). Pushes are refused from now on either way; the memory stays, since another thread
// may still be pushing.
bool queuedWriter_stop(QueuedWriter *writer, uint64_t deadlineNs);
// Frees the memory of a writer whose stop returned true, once no thread can touch it any more.
void queuedWriter_release(QueuedWriter *writer);
// Records dropped since start (notes are not counted).
uint64_t queuedWriter_dropped(QueuedWriter *writer);
// For a writer started with RECORD_NOTES_TAKEN: the drops not yet reported, at most once a second
// (recordQueue_takeDrops); the pushing side prints them, since a stuck writer never would.
bool queuedWriter_takeDrops(QueuedWriter *writer, uint64_t nowNs, RecordDropNote *note);
