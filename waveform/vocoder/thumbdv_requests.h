// ThumbDV request bookkeeping: the encode and decode request queues with their generations, the
// encoded and decoded result lists, and the read semaphore. Implemented in thumbdv_requests.cpp.
// The first section is part of the backend's public contract (thumbdv.h); the rest is internal
// to the device manager.
// Owns the request lock (both queues; always taken before a result-list lock) and the two list
// locks. The scheduler thread appends requests and takes results, the read thread files replies,
// the device thread resets the queues and drains the permits. Nothing here touches the port.
// "Encoded Buffering is now FALSE" and "Encoded list now buffering" (the encoded list leaving and
// entering its buffering state, about 50 times a second each while transmitting) are printed
// the first 5 times and every 100th.
#pragma once

#include <cstddef>
#include <cstdint>

#define THUMBDV_QUEUE_SIZE 256 // request queue entries

// ---- Backend interface: results and generations (the scheduler thread) ----

// Takes the oldest encoded reply: copies at most `room` (< 256) and at most 9 AMBE bytes into out,
// sets *tag to its request's tag and returns the byte count; 0 when none is waiting (or the reply
// was too short).
size_t thumbDV_takeEncoded(uint8_t *out, size_t room, uint64_t *tag);
// Takes the oldest decoded reply: at most 160 samples into out (room for 160); returns the count,
// 0 when none is waiting.
uint32_t thumbDV_takeDecoded(int16_t *out);

// Current-generation encode requests still waiting for their reply, plus encoded replies waiting
// in the list.
uint32_t thumbDV_outstanding();
// Current-generation encode requests still waiting for their reply.
uint32_t thumbDV_pendingEncodes();
// Starts a new request generation (replies to earlier requests are dropped as stale when they
// arrive) and empties both result lists.
void thumbDV_flush();

// ---- Internal to the device manager ----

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
