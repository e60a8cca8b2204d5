// ThumbDV request bookkeeping (internal to the device manager): the encode and decode request
// queues with their generations, the encoded and decoded result lists, and the read semaphore.
// Owns the request lock (both queues; always taken before a result-list lock) and the two list
// locks. The scheduler thread appends requests and takes results, the read thread files replies,
// the device thread resets the queues and drains the permits. Nothing here touches the port.
#pragma once

#include <cstddef>
#include <cstdint>

enum ThumbDVQueueKind { THUMBDV_QUEUE_ENCODE, THUMBDV_QUEUE_DECODE };

// Creates the lock, the lists and the semaphore (once; later calls only return the outcome).
bool thumbDV_requestsInit();
// Empties both queues and starts a new generation in each (a reconnected device owes nothing).
void thumbDV_requestsReset();

// Records a request that was just written: appends {current generation, tag} to its queue and
// adds a read permit. A full queue first drops its oldest entry with the overflow warning; the
// reply still owed for that entry is dropped as stale when it arrives, so later replies keep
// their own tags.
void thumbDV_noteRequest(ThumbDVQueueKind kind, uint64_t tag);

// The read thread's reply handler: pairs a channel (0x01) or speech (0x02) reply with the oldest
// request of its queue and links it into the result list when that request is of the current
// generation. false when the reply is stale (or of another type).
bool thumbDV_fileReply(uint8_t type, const uint8_t *packet, size_t length);

// Read permits: one per request sent. Wait without limit; add one; take every remaining one
// (false when the semaphore failed for a reason other than being empty).
bool thumbDV_waitReadPermit();
void thumbDV_addReadPermit();
bool thumbDV_drainReadPermits();
