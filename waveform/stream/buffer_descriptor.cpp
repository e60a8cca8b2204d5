// Buffer descriptors and their circular lists with a sentinel head.
#include "waveform/stream/buffer_descriptor.h"

#include <cstddef>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"

namespace {

// Each byte moves to its mirrored place: for 0x11223344 the four terms are 0x11, 0x2200, 0x330000
// and 0x44000000, which combine to 0x44332211. Applying it twice gives the original word back.
uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Unlinks every element into a null-terminated chain and resets the list; lock held by the caller.
BufferDescriptor *detachAllLocked(BufferDescriptorList *list) {
    BufferDescriptor *head = list->head;
    BufferDescriptor *first = nullptr;
    if (head && head->next && head->next != head) {
        first = head->next;
        // Ends the chain at the newest element. Its next still points at the sentinel, and
        // destroyChain would otherwise walk on and free that too. This must happen before
        // head->prev is reset below.
        head->prev->next = nullptr;
        first->prev = nullptr;
    }
    if (head) {
        head->next = head;
        head->prev = head;
    }
    list->count = 0;
    list->buffering = true;
    return first;
}

void destroyChain(BufferDescriptor *chain) {
    while (chain) {
        // Read before the destroy, which frees the record and sets chain to nullptr.
        BufferDescriptor *next = chain->next;
        bufferDescriptor_destroy(&chain);
        chain = next;
    }
}

} // namespace

BufferDescriptor *bufferDescriptor_create(uint32_t num_samples, uint32_t sample_size) {
    // Two 32-bit factors cannot overflow 64 bits. The check matters where size_t has 32 bits:
    // 0x20000000 samples of 8 bytes need 0x100000000 bytes, which the later cast would cut to 0.
    uint64_t bytes = static_cast<uint64_t>(num_samples) * sample_size;
    if (bytes > SIZE_MAX)
        return nullptr;
    auto *d = static_cast<BufferDescriptor *>(utils_alloc(sizeof(BufferDescriptor)));
    if (!d)
        return nullptr;
    d->num_samples = num_samples;
    d->sample_size = sample_size;
    d->buf_ptr = utils_alloc(static_cast<size_t>(bytes));
    if (!d->buf_ptr) {
        utils_free(d);
        return nullptr;
    }
    return d;
}

void bufferDescriptor_destroy(BufferDescriptor **descriptor) {
    if (!descriptor || !*descriptor)
        return;
    if ((*descriptor)->buf_ptr)
        utils_free((*descriptor)->buf_ptr);
    utils_free(*descriptor);
    *descriptor = nullptr;
}

void bufferDescriptor_byteSwap32(BufferDescriptor *descriptor) {
    if (!descriptor || descriptor->sample_size != 8 || !descriptor->buf_ptr)
        return;
    auto *words = static_cast<uint32_t *>(descriptor->buf_ptr);
    // A sample of 8 bytes holds two 32-bit words, so 128 samples give 256 swaps.
    size_t n = static_cast<size_t>(descriptor->num_samples) * 2;
    for (size_t i = 0; i < n; i++)
        words[i] = swap32(words[i]);
}

bool bufferDescriptor_createSentinel(BufferDescriptor **head, PlatLock **lock) {
    auto *sentinel = static_cast<BufferDescriptor *>(utils_alloc(sizeof(BufferDescriptor)));
    // The lock is tried only once the sentinel exists, so a null lock covers both failures. The
    // output pointers are written only on success.
    PlatLock *created = sentinel ? plat_lockCreate() : nullptr;
    if (!created) {
        if (sentinel)
            utils_free(sentinel);
        return false;
    }
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
    *head = sentinel;
    *lock = created;
    return true;
}

// The reset overwrites head and lock without freeing them, so a list in use must go through
// bufferDescriptor_listDestroy first. After a failure the lock stays null, which makes the
// operations that take the lock return early.
bool bufferDescriptor_listInit(BufferDescriptorList *list, uint32_t threshold) {
    if (!list)
        return false;
    *list = BufferDescriptorList{};
    if (!bufferDescriptor_createSentinel(&list->head, &list->lock))
        return false;
    list->buffering = true;
    list->threshold = threshold;
    return true;
}

// No other thread may still be using the list, since its lock is freed here. The cleared lock
// pointer turns a second call into a no-op.
void bufferDescriptor_listDestroy(BufferDescriptorList *list) {
    if (!list || !list->lock)
        return;
    bufferDescriptor_drain(list);
    if (list->head)
        utils_free(list->head);
    plat_lockDestroy(&list->lock);
    *list = BufferDescriptorList{};
}

bool bufferDescriptor_linkTailLocked(BufferDescriptorList *list, BufferDescriptor *descriptor,
                                     bool *released) {
    if (released)
        *released = false;
    if (!list || !list->head || !descriptor)
        return false;
    BufferDescriptor *head = list->head;
    descriptor->prev = head->prev;
    descriptor->next = head;
    head->prev->next = descriptor;
    head->prev = descriptor;
    list->count++;
    // With threshold 2 the third link makes the count 3 and clears the flag, reporting true
    // through released; a fourth link reports false because the flag is already clear. Threshold 0
    // releases on the first link.
    if (list->count > list->threshold) {
        if (released)
            *released = list->buffering;
        list->buffering = false;
    }
    return true;
}

bool bufferDescriptor_linkTail(BufferDescriptorList *list, BufferDescriptor *descriptor,
                               bool *released) {
    if (released)
        *released = false;
    if (!list || !list->lock)
        return false;
    plat_lockAcquire(list->lock);
    bool linked = bufferDescriptor_linkTailLocked(list, descriptor, released);
    plat_lockRelease(list->lock);
    return linked;
}

// Taking the last element does not set the buffering flag; the next call, finding the list empty,
// does. With threshold 2 and three elements linked, three calls succeed, the fourth returns
// nullptr with ranDry true, and a fifth returns nullptr with ranDry false. Elements linked
// afterwards stay hidden until the count reaches 3 again.
BufferDescriptor *bufferDescriptor_unlinkOldest(BufferDescriptorList *list, bool *ranDry) {
    if (ranDry)
        *ranDry = false;
    if (!list || !list->lock)
        return nullptr;
    plat_lockAcquire(list->lock);
    BufferDescriptor *head = list->head;
    BufferDescriptor *oldest = nullptr;
    if (!head || !head->next) {
        logPrintf("Attempt to unlink from a NULL head\n");
    } else if (list->buffering) {
        // hand out nothing until enough has been linked
    } else if (head->next == head) {
        if (ranDry)
            *ranDry = true;
        list->buffering = true;
    } else if (!head->next->next || !head->next->prev) {
        logPrintf("Invalid buffer descriptor\n");
    } else {
        oldest = head->next;
        // For a single element oldest->next is the sentinel, so these two writes link the head to
        // itself again. The element's own links are cleared only afterwards because both writes
        // read them.
        head->next = oldest->next;
        oldest->next->prev = head;
        oldest->next = nullptr;
        oldest->prev = nullptr;
        if (list->count > 0)
            list->count--;
    }
    plat_lockRelease(list->lock);
    return oldest;
}

void bufferDescriptor_drain(BufferDescriptorList *list) {
    if (!list || !list->lock)
        return;
    plat_lockAcquire(list->lock);
    BufferDescriptor *chain = detachAllLocked(list);
    plat_lockRelease(list->lock);
    // The detached chain is reachable only from this call, so it needs no lock, and other threads
    // do not wait while the buffers are freed.
    destroyChain(chain);
}
