// Response routing: the pending list of waiting commands, delivery and the bounded wait.
//
// A waiter's node is linked before its command is written and unlinked by the waiter itself after
// its wait, both under the list lock; delivery releases the node's semaphore under the same lock
// and marks the node delivered, so a semaphore is never released twice nor after it is destroyed.
#include "waveform/radio_link/traffic_cop_responses.h"

#include <cstring>

#include "waveform/common/alloc.h"
#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/traffic_cop_framing.h"

namespace {

// A null text becomes an empty string, so nullptr means only that allocation failed. No terminator
// is written, which relies on utils_alloc returning zeroed memory.
char *copyText(const char *text) {
    size_t length = text ? strlen(text) : 0;
    char *copy = static_cast<char *>(utils_alloc(length + 1));
    if (copy && length)
        memcpy(copy, text, length);
    return copy;
}

// The caller must hold the list lock. Delivery skips nodes that already have a response; the
// waiter accepts them, because the response may arrive before it starts waiting.
PendingResponse *find(PendingList *list, uint32_t sequence, bool undeliveredOnly) {
    for (PendingResponse *node = list->head.next; node != &list->head; node = node->next)
        if (node->sequence == sequence && !(undeliveredOnly && node->delivered))
            return node;
    return nullptr;
}

} // namespace

// The head links to itself, so adding and removing nodes needs no special case for an empty list.
bool pendingList_init(PendingList *list) {
    list->head = PendingResponse{};
    list->head.next = &list->head;
    list->head.prev = &list->head;
    list->lock = plat_lockCreate();
    return list->lock != nullptr;
}

// Only the lock is released; nodes still linked would not be freed.
void pendingList_destroy(PendingList *list) {
    plat_lockDestroy(&list->lock);
}

// The node is filled in before it is linked, so the receive thread never sees it without a
// semaphore. response and delivered are not set here and rely on zeroed memory.
bool pendingList_add(PendingList *list, uint32_t sequence) {
    PendingResponse *node = static_cast<PendingResponse *>(utils_alloc(sizeof(PendingResponse)));
    if (!node)
        return false;
    node->sequence = sequence;
    node->semaphore = plat_semaphoreCreate(0);
    if (!node->semaphore) {
        utils_free(node);
        return false;
    }
    plat_lockAcquire(list->lock);
    // Added at the tail, so find meets the oldest waiter first when a sequence number occurs
    // twice.
    node->prev = list->head.prev;
    node->next = &list->head;
    list->head.prev->next = node;
    list->head.prev = node;
    plat_lockRelease(list->lock);
    return true;
}

char *pendingList_wait(PendingList *list, uint32_t sequence, uint32_t timeoutMs) {
    plat_lockAcquire(list->lock);
    PendingResponse *node = find(list, sequence, false);
    plat_lockRelease(list->lock);
    if (!node)
        return nullptr;
    // Waits without the lock, which delivery needs. The node stays valid meanwhile because only
    // its waiter frees it.
    bool signalled = plat_semaphoreWait(node->semaphore, timeoutMs) == PLAT_WAIT_SIGNALED;
    // Taking the lock again lets a delivery in progress finish with the semaphore, and once
    // unlinked the node cannot be found by a later one. Only then may it be destroyed.
    plat_lockAcquire(list->lock);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    char *response = node->response;
    plat_lockRelease(list->lock);
    plat_semaphoreDestroy(&node->semaphore);
    utils_free(node);
    if (signalled)
        return response;
    // The response came after the wait ended but before the node was unlinked. It still counts as
    // a timeout, so the text is freed here.
    if (response)
        utils_free(response);
    logPrintf("Traffic Cop: timed out waiting for command response %u\n", sequence);
    return nullptr;
}

bool pendingList_deliver(PendingList *list, uint32_t sequence, const char *text) {
    // Copied before locking to keep the allocation outside the lock; a copy nobody takes is freed
    // below.
    char *copy = copyText(text);
    if (!copy)
        return false;
    plat_lockAcquire(list->lock);
    PendingResponse *node = find(list, sequence, true);
    if (node) {
        // The response is stored before the semaphore is released, so the woken waiter finds it.
        // From here the waiter owns the copy.
        node->response = copy;
        node->delivered = true;
        plat_semaphoreRelease(node->semaphore);
    }
    plat_lockRelease(list->lock);
    if (!node)
        utils_free(copy);
    return node != nullptr;
}

unsigned pendingList_count(PendingList *list) {
    unsigned count = 0;
    plat_lockAcquire(list->lock);
    for (PendingResponse *node = list->head.next; node != &list->head; node = node->next)
        count++;
    plat_lockRelease(list->lock);
    return count;
}

bool tc_routeResponseLine(PendingList *list, const char *line, bool diagnostics) {
    uint32_t sequence = 0;
    const char *text = nullptr;
    if (!line || line[0] != 'R' || !tc_parseFrameNumber(line + 1, &sequence, &text)) {
        logPrintf(ANSI_RED "Status Processor: malformed response frame" ANSI_RESET "\n");
        return false;
    }
    if (diagnostics)
        logPrintf("CORVANE_DV_DIAG setup_rx sequence=%u response=\"%s\"\n", sequence, text);
    // The result is ignored: a response nobody waits for is still a well-formed line.
    pendingList_deliver(list, sequence, text);
    return true;
}

// Adding 999 before dividing rounds up. 0 gives 5000 ms, 250300 leaves 4749700 us and gives 4750
// ms, and 999999 leaves 4000001 us and gives 4001 ms.
uint32_t tc_responseTimeoutMs(uint32_t nowMicroseconds) {
    // Larger values are clamped to the last microsecond of a second, which keeps the result at
    // 4001 ms or more.
    uint32_t micros = nowMicroseconds > 999999u ? 999999u : nowMicroseconds;
    uint32_t remainingUs = 5000000u - micros;
    return (remainingUs + 999u) / 1000u;
}
