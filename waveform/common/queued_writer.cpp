// Queued writer: the writer thread behind a RecordQueue.
//
// The writer pops one record under the lock into its scratch buffer, marks itself `writing`,
// releases the lock and calls the output. A drain waits for "queue empty and not writing", a
// push-wait for room; the writer releases `progress` as it takes each record (room made) and as it
// ends it (maybe empty), only while one of them waits, so the semaphore never piles up counts. The
// stop flag is seen by the writer only when the queue is empty, so a stop writes out what was
// queued before it, as far as the deadline allows.
#include "waveform/common/queued_writer.h"

#include "waveform/common/alloc.h"
#include "waveform/platform/thread.h"

namespace {

// Also runs after a failed start, when some of these pointers may still be null. No thread may be
// using the writer by now, because the lock goes too.
void releaseAll(QueuedWriter *w) {
    plat_semaphoreDestroy(&w->wake);
    plat_semaphoreDestroy(&w->progress);
    plat_semaphoreDestroy(&w->ended);
    plat_lockDestroy(&w->lock);
    utils_free(w->storage);
    utils_free(w->scratch);
    w->storage = nullptr;
    w->scratch = nullptr;
}

void writerThread(void *argument) {
    QueuedWriter *w = static_cast<QueuedWriter *>(argument);
    for (;;) {
        plat_lockAcquire(w->lock);
        // The pop and the `writing` mark share one lock hold, so a drain never sees an empty queue
        // while the last record is still unwritten in scratch.
        uint8_t tag = 0;
        const long length = recordQueue_pop(&w->queue, &tag, w->scratch, w->maxRecord);
        w->writing = length >= 0;
        // Copied under the lock because the semaphore is released after it, when `draining` may
        // already have changed.
        const bool waited = length >= 0 && w->draining;
        plat_lockRelease(w->lock);
        if (waited)
            plat_semaphoreRelease(w->progress);
        if (length >= 0) {
            // The pop returns the stored length even when it had to cut the payload. Drop notes
            // are appended by the queue itself and skip the maxRecord check, so the clamp keeps
            // the output from reading past scratch.
            const size_t n = static_cast<size_t>(length) < w->maxRecord
                                 ? static_cast<size_t>(length)
                                 : w->maxRecord;
            w->output(w->context, tag, w->scratch, n);
            plat_lockAcquire(w->lock);
            w->writing = false;
            const bool draining = w->draining;
            plat_lockRelease(w->lock);
            if (draining)
                plat_semaphoreRelease(w->progress);
            continue;
        }
        if (w->stop.load(std::memory_order_acquire))
            break;
        // A push or stop that comes between the empty pop and this wait has already released
        // `wake`, and the semaphore keeps that count, so the wake-up is not lost. A surplus count
        // only costs one more empty pop.
        plat_semaphoreWait(w->wake, PLAT_WAIT_FOREVER);
    }
    plat_semaphoreRelease(w->ended);
}

} // namespace

bool queuedWriter_start(QueuedWriter *writer, size_t capacity, size_t maxRecord,
                        uint64_t noteIntervalNs, QueuedWriterOutput output, void *context) {
    QueuedWriter *w = writer;
    w->lock = plat_lockCreate();
    w->wake = plat_semaphoreCreate(0);
    w->progress = plat_semaphoreCreate(0);
    w->ended = plat_semaphoreCreate(0);
    w->storage = static_cast<uint8_t *>(utils_alloc(capacity));
    // At least one byte is requested, so that a null result means a failed allocation even when
    // maxRecord is 0.
    w->scratch = static_cast<uint8_t *>(utils_alloc(maxRecord ? maxRecord : 1));
    w->thread = nullptr;
    w->maxRecord = maxRecord;
    w->writing = false;
    w->draining = false;
    w->output = output;
    w->context = context;
    w->stop.store(false);
    if (!output || !w->lock || !w->wake || !w->progress || !w->ended || !w->storage ||
        !w->scratch) {
        releaseAll(w);
        return false;
    }
    recordQueue_init(&w->queue, w->storage, capacity, noteIntervalNs);
    // Everything above must be set before this store and before the thread starts, since the
    // writer uses the lock, queue and scratch at once.
    w->running.store(true, std::memory_order_release);
    w->thread = plat_threadStart(writerThread, w);
    if (!w->thread) {
        // Taken back before the memory goes, otherwise a push would pass the running check and use
        // a destroyed lock.
        w->running.store(false);
        releaseAll(w);
        return false;
    }
    return true;
}

bool queuedWriter_running(const QueuedWriter *writer) {
    return writer->running.load(std::memory_order_acquire);
}

namespace {

// Caller holds the lock; true when queued. *wake: the writer must be woken after the release.
bool pushLocked(QueuedWriter *writer, uint8_t tag, const void *bytes, size_t length, uint64_t nowNs,
                bool *wake) {
    // Only the step from empty to non-empty needs a wake-up: the writer keeps popping until it
    // finds the queue empty, so it reaches later records without one.
    const bool wasEmpty = writer->queue.records == 0;
    RecordPushResult result = RECORD_DROPPED;
    if (length <= writer->maxRecord)
        result = recordQueue_push(&writer->queue, tag, bytes, length, nowNs);
    else {
        // Refused here because the queue itself would accept a longer record and the pop would
        // then cut it to the scratch size. Counting it in the queue's own fields lets it appear in
        // the next drop note.
        writer->queue.unreported += 1;
        writer->queue.droppedTotal += 1;
    }
    *wake = result == RECORD_QUEUED && wasEmpty;
    return result == RECORD_QUEUED;
}

} // namespace

bool queuedWriter_push(QueuedWriter *writer, uint8_t tag, const void *bytes, size_t length,
                       uint64_t nowNs) {
    // Tested before the lock is touched, since there is no lock before a start. A push that passes
    // this test just before a stop still finds valid memory, because stop frees nothing.
    if (!queuedWriter_running(writer))
        return false;
    bool wake = false;
    plat_lockAcquire(writer->lock);
    const bool queued = pushLocked(writer, tag, bytes, length, nowNs, &wake);
    plat_lockRelease(writer->lock);
    // Released after the lock, so the woken writer does not run straight into a lock still held
    // here.
    if (wake)
        plat_semaphoreRelease(writer->wake);
    return queued;
}

bool queuedWriter_pushWaiting(QueuedWriter *writer, uint8_t tag, const void *bytes, size_t length,
                              uint64_t deadlineNs) {
    for (;;) {
        if (!queuedWriter_running(writer))
            return false;
        // Read anew on each round; it decides whether the deadline has passed and also serves as
        // the push time for drop notes.
        const uint64_t now = plat_monotonicNs();
        plat_lockAcquire(writer->lock);
        const RecordQueue &q = writer->queue;
        const bool tooLong = length > writer->maxRecord;
        // Same space test as in recordQueue_push, made beforehand so that a failed attempt never
        // reaches the drop counters. With capacity 100, 60 bytes used and a 5-byte header, a
        // record of 30 fits (35 of 40 free) and one of 36 does not.
        const bool fits = !tooLong && q.capacity - q.used >= RECORD_HEADER_BYTES + length;
        // A record that is too long leaves at once, as no amount of waiting would make it fit.
        if (fits || tooLong || now >= deadlineNs) {
            bool wake = false;
            writer->draining = false;
            const bool queued = fits && pushLocked(writer, tag, bytes, length, now, &wake);
            plat_lockRelease(writer->lock);
            if (wake)
                plat_semaphoreRelease(writer->wake);
            return queued;
        }
        // Set in the same lock hold as the failed space test, so the writer's next pop sees it and
        // signals.
        writer->draining = true;
        plat_lockRelease(writer->lock);
        // The result is not needed: after a signal, a stale count or a timeout the loop tests the
        // space again, and past the deadline that round is the last attempt.
        plat_semaphoreWaitUntil(writer->progress, deadlineNs);
    }
}

bool queuedWriter_drain(QueuedWriter *writer, uint64_t deadlineNs) {
    // A writer without a lock has nothing queued, so there is nothing to wait for.
    if (!writer->lock)
        return true;
    for (;;) {
        plat_lockAcquire(writer->lock);
        const bool done = writer->queue.records == 0 && !writer->writing;
        writer->draining = !done;
        plat_lockRelease(writer->lock);
        if (done)
            return true;
        // A wait that ends early without a signal goes round again; only a passed deadline gives
        // up.
        if (plat_semaphoreWaitUntil(writer->progress, deadlineNs) != PLAT_WAIT_SIGNALED &&
            plat_monotonicNs() >= deadlineNs) {
            plat_lockAcquire(writer->lock);
            writer->draining = false;
            // The writer may have finished between the timeout and this lock, so the state decides
            // the result, not the timeout.
            const bool late = writer->queue.records == 0 && !writer->writing;
            plat_lockRelease(writer->lock);
            return late;
        }
    }
}

bool queuedWriter_stop(QueuedWriter *writer, uint64_t deadlineNs) {
    bool expected = true;
    // The exchange lets one caller through to stop the thread. Later calls, and calls before a
    // start, only report whether a thread handle is left.
    if (!writer->running.compare_exchange_strong(expected, false))
        return writer->thread == nullptr;
    // Stored before `wake` is released, so a writer woken by it finds the flag set and does not go
    // back to sleep.
    writer->stop.store(true, std::memory_order_release);
    plat_semaphoreRelease(writer->wake);
    if (plat_semaphoreWaitUntil(writer->ended, deadlineNs) != PLAT_WAIT_SIGNALED) {
        // A join would block for as long as the output does. The detached writer still uses the
        // lock, queue and scratch, so they must stay allocated.
        plat_threadDetach(&writer->thread);
        return false;
    }
    plat_threadJoin(&writer->thread);
    return true;
}

void queuedWriter_release(QueuedWriter *writer) {
    // Does nothing while the writer runs or a thread handle remains, as the thread could still be
    // using the memory.
    if (!writer->running.load() && !writer->thread)
        releaseAll(writer);
}

uint64_t queuedWriter_dropped(QueuedWriter *writer) {
    if (!writer->lock)
        return writer->queue.droppedTotal;
    plat_lockAcquire(writer->lock);
    const uint64_t dropped = writer->queue.droppedTotal;
    plat_lockRelease(writer->lock);
    return dropped;
}

bool queuedWriter_takeDrops(QueuedWriter *writer, uint64_t nowNs, RecordDropNote *note) {
    if (!writer->lock)
        return false;
    plat_lockAcquire(writer->lock);
    // Reading and resetting the unreported count under the lock means two threads cannot both
    // report the same drops.
    const bool due = recordQueue_takeDrops(&writer->queue, nowNs, note);
    plat_lockRelease(writer->lock);
    return due;
}
