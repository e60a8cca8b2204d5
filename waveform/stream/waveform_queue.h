// WaveformQueue: bounded FIFO of buffer descriptors from the stream listener to the engine's
// scheduler. Drops the oldest entry when full (the newest audio is always kept).
// Hand-over point listener thread (push) -> scheduler thread (pop). The queue's lock guards the
// links, count and drop counter and is a leaf lock (only logPrintf's lock may be taken inside it;
// nothing here prints under it). Descriptors are destroyed outside the lock.
// Owns the descriptors it holds: push hands ownership to the queue, pop hands it to the caller.
// Every function returns 0/false/nullptr for an uninitialised queue or a missing argument.
#pragma once

#include <cstdint>

#include "waveform/stream/buffer_descriptor.h"

struct PlatLock;

struct WaveformQueue {
    PlatLock *lock;         // guards everything below
    BufferDescriptor *head; // sentinel of the circular list (head->next oldest)
    uint32_t count;         // descriptors held
    uint32_t limit;         // the engine uses 128
    uint64_t drops;         // descriptors dropped as oldest since init
};

#define WAVEFORM_QUEUE_LIMIT 128

// Creates the lock and the sentinel; false when out of memory (the queue stays unusable).
bool waveformQueue_init(WaveformQueue *queue, uint32_t limit);
// Links the descriptor as newest. When the queue was full the oldest is unlinked, counted in drops
// and destroyed after the lock is released; *dropped (may be nullptr) tells whether that happened.
// Returns true exactly when the queue held nothing just before the push. The queue takes the
// descriptor in every case: an uninitialised queue destroys it at once (false, *dropped set).
bool waveformQueue_push(WaveformQueue *queue, BufferDescriptor *descriptor, bool *dropped);
// Unlinks and returns the oldest descriptor; nullptr when empty.
BufferDescriptor *waveformQueue_pop(WaveformQueue *queue);
uint32_t waveformQueue_count(WaveformQueue *queue);
uint64_t waveformQueue_drops(WaveformQueue *queue);
// Destroys the descriptors still held, frees the sentinel and the lock and leaves the queue all
// zero. Only when no other thread can touch the queue any more.
void waveformQueue_destroy(WaveformQueue *queue);
