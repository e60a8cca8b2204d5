// ThumbDV request bookkeeping (internal to the device manager): the encode and decode request
// queues with their generations, the encoded and decoded result lists, and the read semaphore.
// Owns the request lock (both queues; always taken before a result-list lock) and the two list
// locks. The scheduler thread appends requests and takes results, the read thread files replies,
// the device thread resets the queues and drains the permits. Nothing here touches the port.
// "Encoded Buffering is now FALSE" and "Encoded list now buffering" (the encoded list leaving and
// entering its buffering state, about 50 times a second each while transmitting) are printed
// the first 5 times and every 100th.
#pragma once

#include <cstddef>
#include <cstdint>

enum ThumbDVQueueKind { THUMBDV_QUEUE_ENCODE, THUMBDV_QUEUE_DECODE };

// Creates the lock, the lists and the semaphore (once; later calls only return the outcome).
bool thumbDV_requestsInit();
// Empties both queues and starts a new generation in each (a reconnected device owes nothing).
void thumbDV_requestsReset();

// Records a request about to be written (before the write, so that a dongle that answers at once
// finds it): appends {current generation, tag} to its queue and adds a read permit. A full queue
// first drops its oldest entry with the overflow warning; the reply still owed for that entry is
// dropped as stale when it arrives, so later replies keep their own tags.
void thumbDV_noteRequest(ThumbDVQueueKind kind, uint64_t tag);
// Takes back the request just recorded on this queue when its write failed: removes the newest
// entry and, when the read thread has not taken it yet, its read permit. Only the thread that
// writes requests calls it.
void thumbDV_withdrawRequest(ThumbDVQueueKind kind);

// The read thread's reply handler: pairs a channel (0x01) or speech (0x02) reply with the oldest
// request of its queue and links it into the result list when that request is of the current
// generation. false when the reply is stale (or of another type).
bool thumbDV_fileReply(uint8_t type, const uint8_t *packet, size_t length);

// Read permits: one per request sent. Wait without limit; add one; take every remaining one
// (false when the semaphore failed for a reason other than being empty).
bool thumbDV_waitReadPermit();
void thumbDV_addReadPermit();
bool thumbDV_drainReadPermits();
