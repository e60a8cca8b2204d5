// ThumbDV request queues, result lists and read permits.
//
// Replies come back in the order the requests were written, one queue per reply type. Each queue
// entry remembers the generation it was sent in; a flush or a reconnect starts a new generation,
// so a reply whose entry is older is stale and dropped. Entries dropped because a queue was full
// leave a reply owed (`owed`): the next replies of that type are dropped as stale until the debt is
// paid, which keeps every later reply paired with its own request.
#include "waveform/vocoder/thumbdv_requests.h"

#include <atomic>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/platform/thread.h"
#include "waveform/stream/buffer_descriptor.h"
#include "waveform/vocoder/dv3000.h"

namespace {

struct ThumbDVRequestEntry {
    uint32_t generation; // queue generation when the request was written
    uint64_t tag;        // handed to the reply
};

struct ThumbDVRequestQueue {
    ThumbDVRequestEntry entries[THUMBDV_QUEUE_SIZE];
    uint32_t head;       // oldest entry
    uint32_t count;      // entries held (0 ... 256)
    uint32_t generation; // current generation
    uint32_t owed;       // replies still to come for entries dropped on overflow
};

struct RequestState {
    PlatLock *requestLock;
    ThumbDVRequestQueue queues[2]; // by ThumbDVQueueKind
    BufferDescriptorList encoded;  // replies of type 0x01
    BufferDescriptorList decoded;  // replies of type 0x02
    PlatSemaphore *readPermits;
    bool ready;
};

RequestState g_requests;
PlatOnce g_requestsOnce = PLAT_ONCE_INIT;
// How often the encoded list left (released) and entered (ran dry) its buffering state.
std::atomic<uint64_t> g_encodedReleases{0};
std::atomic<uint64_t> g_encodedRunsDry{0};

void createState() {
    RequestState &s = g_requests;
    s.requestLock = plat_lockCreate();
    s.readPermits = plat_semaphoreCreate(0);
    bool lists =
        bufferDescriptor_listInit(&s.encoded, 0) && bufferDescriptor_listInit(&s.decoded, 0);
    s.ready = s.requestLock && s.readPermits && lists;
}

void resetQueue(ThumbDVRequestQueue &q) {
    q.head = 0;
    q.count = 0;
    q.owed = 0;
    q.generation++;
}

uint32_t currentEntries(const ThumbDVRequestQueue &q) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < q.count; i++)
        if (q.entries[(q.head + i) % THUMBDV_QUEUE_SIZE].generation == q.generation)
            n++;
    return n;
}

} // namespace

bool thumbDV_requestsInit() {
    plat_once(&g_requestsOnce, createState);
    return g_requests.ready;
}

void thumbDV_requestsReset() {
    plat_lockAcquire(g_requests.requestLock);
    resetQueue(g_requests.queues[THUMBDV_QUEUE_ENCODE]);
    resetQueue(g_requests.queues[THUMBDV_QUEUE_DECODE]);
    plat_lockRelease(g_requests.requestLock);
}

void thumbDV_noteRequest(ThumbDVQueueKind kind, uint64_t tag) {
    plat_lockAcquire(g_requests.requestLock);
    ThumbDVRequestQueue &q = g_requests.queues[kind];
    if (q.count == THUMBDV_QUEUE_SIZE) {
        logPrintf(ANSI_YELLOW "ThumbDV: request generation queue overflow" ANSI_RESET "\n");
        q.head = (q.head + 1) % THUMBDV_QUEUE_SIZE;
        q.count--;
        q.owed++;
    }
    q.entries[(q.head + q.count) % THUMBDV_QUEUE_SIZE] = {q.generation, tag};
    q.count++;
    plat_lockRelease(g_requests.requestLock);
    thumbDV_addReadPermit();
}

void thumbDV_withdrawRequest(ThumbDVQueueKind kind) {
    plat_lockAcquire(g_requests.requestLock);
    ThumbDVRequestQueue &q = g_requests.queues[kind];
    if (q.count > 0)
        q.count--;
    plat_lockRelease(g_requests.requestLock);
    // The permit goes too unless the read thread already waits for the reply; that read then
    // times out, which the failed write causes anyway.
    plat_semaphoreWait(g_requests.readPermits, 0);
}

bool thumbDV_fileReply(uint8_t type, const uint8_t *packet, size_t length) {
    if ((type != DV3000_TYPE_CHANNEL && type != DV3000_TYPE_SPEECH) || !packet || length == 0)
        return false;
    bool encoded = type == DV3000_TYPE_CHANNEL;
    ThumbDVRequestQueue &q =
        g_requests.queues[encoded ? THUMBDV_QUEUE_ENCODE : THUMBDV_QUEUE_DECODE];
    BufferDescriptorList &list = encoded ? g_requests.encoded : g_requests.decoded;

    BufferDescriptor *reply = bufferDescriptor_create(static_cast<uint32_t>(length), 1);
    if (reply)
        memcpy(reply->buf_ptr, packet, length);

    plat_lockAcquire(g_requests.requestLock);
    bool matched = false;
    bool released = false;
    if (q.owed > 0) {
        q.owed--;
    } else if (q.count > 0) {
        ThumbDVRequestEntry entry = q.entries[q.head];
        q.head = (q.head + 1) % THUMBDV_QUEUE_SIZE;
        q.count--;
        if (reply && entry.generation == q.generation) {
            reply->tag = entry.tag;
            plat_lockAcquire(list.lock);
            matched = bufferDescriptor_linkTailLocked(&list, reply, &released);
            plat_lockRelease(list.lock);
        }
    }
    plat_lockRelease(g_requests.requestLock);

    if (!matched)
        bufferDescriptor_destroy(&reply);
    else if (encoded && released && rateLimit_every100(++g_encodedReleases))
        logPrintf("Encoded Buffering is now FALSE\n");
    return matched;
}

bool thumbDV_waitReadPermit() {
    return plat_semaphoreWait(g_requests.readPermits, PLAT_WAIT_FOREVER) == PLAT_WAIT_SIGNALED;
}

void thumbDV_addReadPermit() {
    plat_semaphoreRelease(g_requests.readPermits);
}

bool thumbDV_drainReadPermits() {
    for (;;) {
        PlatWaitResult r = plat_semaphoreWait(g_requests.readPermits, 0);
        if (r == PLAT_WAIT_TIMEOUT)
            return true;
        if (r == PLAT_WAIT_FAILED)
            return false;
    }
}

// ---- Backend interface: results and generations ----

size_t thumbDV_takeEncoded(uint8_t *out, size_t room, uint64_t *tag) {
    if (!out || !thumbDV_requestsInit())
        return 0;
    bool ranDry = false;
    BufferDescriptor *reply = bufferDescriptor_unlinkOldest(&g_requests.encoded, &ranDry);
    if (ranDry && rateLimit_every100(++g_encodedRunsDry))
        logPrintf("Encoded list now buffering\n");
    if (!reply)
        return 0;
    size_t n = dv3000_takeChannelBytes(static_cast<const uint8_t *>(reply->buf_ptr),
                                       reply->num_samples, out, room);
    if (n > 0 && tag)
        *tag = reply->tag;
    bufferDescriptor_destroy(&reply);
    return n;
}

uint32_t thumbDV_takeDecoded(int16_t *out) {
    if (!out || !thumbDV_requestsInit())
        return 0;
    BufferDescriptor *reply = bufferDescriptor_unlinkOldest(&g_requests.decoded, nullptr);
    if (!reply)
        return 0;
    uint32_t n = dv3000_takeSpeechSamples(static_cast<const uint8_t *>(reply->buf_ptr),
                                          reply->num_samples, out);
    bufferDescriptor_destroy(&reply);
    return n;
}

uint32_t thumbDV_pendingEncodes() {
    if (!thumbDV_requestsInit())
        return 0;
    plat_lockAcquire(g_requests.requestLock);
    uint32_t n = currentEntries(g_requests.queues[THUMBDV_QUEUE_ENCODE]);
    plat_lockRelease(g_requests.requestLock);
    return n;
}

uint32_t thumbDV_outstanding() {
    if (!thumbDV_requestsInit())
        return 0;
    plat_lockAcquire(g_requests.requestLock);
    uint32_t n = currentEntries(g_requests.queues[THUMBDV_QUEUE_ENCODE]);
    plat_lockAcquire(g_requests.encoded.lock);
    n += g_requests.encoded.count;
    plat_lockRelease(g_requests.encoded.lock);
    plat_lockRelease(g_requests.requestLock);
    return n;
}

void thumbDV_flush() {
    if (!thumbDV_requestsInit())
        return;
    plat_lockAcquire(g_requests.requestLock);
    g_requests.queues[THUMBDV_QUEUE_ENCODE].generation++;
    g_requests.queues[THUMBDV_QUEUE_DECODE].generation++;
    bufferDescriptor_drain(&g_requests.encoded);
    bufferDescriptor_drain(&g_requests.decoded);
    plat_lockRelease(g_requests.requestLock);
}
