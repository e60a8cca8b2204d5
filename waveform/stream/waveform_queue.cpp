// WaveformQueue: bounded FIFO of buffer descriptors from the stream listener to the scheduler.
#include "waveform/stream/waveform_queue.h"

#include "waveform/common/alloc.h"
#include "waveform/platform/thread.h"

namespace {

// Head and lock are null in a zeroed queue, so this also turns away one that was destroyed.
bool ready(const WaveformQueue *queue) {
    return queue && queue->lock && queue->head;
}

// Lock held by the caller; the queue is not empty.
BufferDescriptor *unlinkOldestLocked(WaveformQueue *queue) {
    BufferDescriptor *head = queue->head;
    BufferDescriptor *oldest = head->next;
    head->next = oldest->next;
    oldest->next->prev = head;
    // Clears the links so that the descriptor handed out no longer points into the ring.
    oldest->next = nullptr;
    oldest->prev = nullptr;
    queue->count--;
    return oldest;
}

} // namespace

bool waveformQueue_init(WaveformQueue *queue, uint32_t limit) {
    if (!queue)
        return false;
    *queue = WaveformQueue{};
    // Supplies both the list head and the lock, the two fields ready() tests.
    if (!bufferDescriptor_createSentinel(&queue->head, &queue->lock))
        return false;
    queue->limit = limit;
    return true;
}

bool waveformQueue_push(WaveformQueue *queue, BufferDescriptor *descriptor, bool *dropped) {
    if (dropped)
        *dropped = false;
    if (!descriptor)
        return false;
    if (!ready(queue)) {
        // Ownership passed with the call either way: nobody could hold this descriptor.
        bufferDescriptor_destroy(&descriptor);
        if (dropped)
            *dropped = true;
        return false;
    }
    BufferDescriptor *oldest = nullptr;
    plat_lockAcquire(queue->lock);
    // The count > 0 test keeps the sentinel from being unlinked when limit is 0; such a queue
    // still holds one descriptor.
    if (queue->count > 0 && queue->count >= queue->limit) {
        oldest = unlinkOldestLocked(queue);
        queue->drops++;
    }
    const bool wasEmpty = queue->count == 0;
    BufferDescriptor *head = queue->head;
    // Inserts between the newest descriptor and the sentinel. head->prev must be read for both
    // neighbours before it is redirected to the new one.
    descriptor->prev = head->prev;
    descriptor->next = head;
    head->prev->next = descriptor;
    head->prev = descriptor;
    queue->count++;
    plat_lockRelease(queue->lock);

    // The unlinked descriptor is reachable only through this local variable, so it needs no lock.
    if (oldest) {
        bufferDescriptor_destroy(&oldest);
        if (dropped)
            *dropped = true;
    }
    return wasEmpty;
}

BufferDescriptor *waveformQueue_pop(WaveformQueue *queue) {
    if (!ready(queue))
        return nullptr;
    plat_lockAcquire(queue->lock);
    // The count decides whether there is anything to unlink, because in an empty ring only the
    // sentinel is left.
    BufferDescriptor *oldest = queue->count > 0 ? unlinkOldestLocked(queue) : nullptr;
    plat_lockRelease(queue->lock);
    return oldest;
}

uint32_t waveformQueue_count(WaveformQueue *queue) {
    if (!ready(queue))
        return 0;
    plat_lockAcquire(queue->lock);
    uint32_t count = queue->count;
    plat_lockRelease(queue->lock);
    return count;
}

uint64_t waveformQueue_drops(WaveformQueue *queue) {
    if (!ready(queue))
        return 0;
    plat_lockAcquire(queue->lock);
    uint64_t drops = queue->drops;
    plat_lockRelease(queue->lock);
    return drops;
}

void waveformQueue_destroy(WaveformQueue *queue) {
    if (!ready(queue))
        return;
    // Each pop takes the queue's lock, so the queue has to be drained before the sentinel and the
    // lock go away. Zeroing the fields afterwards makes a second call return at the ready() test.
    while (BufferDescriptor *d = waveformQueue_pop(queue))
        bufferDescriptor_destroy(&d);
    utils_free(queue->head);
    plat_lockDestroy(&queue->lock);
    *queue = WaveformQueue{};
}
