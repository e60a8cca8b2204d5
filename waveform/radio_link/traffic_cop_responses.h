// Response routing of the command connection: the list of commands waiting for their "R<n>|"
// response, delivery by the receive thread and the bounded wait of the sender.
// Owns the PendingList given to it (the service has one, in traffic_cop.cpp).
// Threads: pendingList_add on a sending thread (under the connection's write lock);
// pendingList_wait on that same thread afterwards, holding no lock while it waits;
// pendingList_deliver and tc_routeResponseLine on the receive thread.
// Lock order: the connection's write lock -> the pending-list lock -> logPrintf's output lock.
// Each waiter's semaphore is released at most once; a duplicate response for a waiter is dropped.
#pragma once

#include <cstdint>

struct PlatLock;
struct PlatSemaphore;

struct PendingResponse {
    uint32_t sequence;
    PlatSemaphore *semaphore; // count 0 until the response arrives
    char *response;           // owned copy; nullptr until delivered
    bool delivered;           // the semaphore has been released
    PendingResponse *next;
    PendingResponse *prev;
};

struct PendingList {
    PendingResponse head; // permanent head of the circular list
    PlatLock *lock;
};

// Empty list and its lock; false when the lock cannot be made.
bool pendingList_init(PendingList *list);
// Releases the lock of an empty list (tests; the service's list lives as long as the process).
void pendingList_destroy(PendingList *list);
// Appends a waiter for `sequence` (before its command is written). false when out of memory.
bool pendingList_add(PendingList *list, uint32_t sequence);
// Waits at most timeoutMs for the response of `sequence`, then removes the waiter. The response
// text (the caller frees it with utils_free), or nullptr when none arrived in time (with
// "Traffic Cop: timed out waiting for command response %u") or no waiter was added.
char *pendingList_wait(PendingList *list, uint32_t sequence, uint32_t timeoutMs);
// Gives a copy of text to the first waiter of `sequence` that has no response yet and wakes it.
// false when there is none (no waiter, a waiter that gave up, or a duplicate): the text is dropped.
bool pendingList_deliver(PendingList *list, uint32_t sequence, const char *text);
// Number of waiters on the list (for tests and diagnostics).
unsigned pendingList_count(PendingList *list);

// An "R<n>|text" line: prints "Status Processor: malformed response frame" (red) and drops it
// when the number is not followed by "|"; else prints the setup_rx line when diagnostics is set and
// delivers. true when the line was well formed.
bool tc_routeResponseLine(PendingList *list, const char *line, bool diagnostics);

// Milliseconds to wait for a response when the calendar time is some whole second plus
// nowMicroseconds: the deadline is that whole second plus 5 s, rounded up to milliseconds, so the
// wait lasts 4001 to 5000 ms.
uint32_t tc_responseTimeoutMs(uint32_t nowMicroseconds);
