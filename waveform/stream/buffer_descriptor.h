// Buffer descriptors: the record that carries one block of samples or bytes between threads, and
// the circular lists with a sentinel head that hold them.
// Owns nothing global. A descriptor belongs to the list it is linked into, and to whoever unlinks
// it, who must destroy it or hand it on. List operations take the list's own lock, so any thread
// may call them; creating, destroying and swapping a descriptor that is not on a list is the
// owner's business alone. Failures return nullptr or false; the list operations print their own
// messages.
#pragma once

#include <cstdint>

struct PlatLock;

struct BufferDescriptor {
    uint32_t stream_id;            // VITA-49 stream id (0 for vocoder packets)
    uint32_t num_samples;          // samples (or bytes) in the buffer
    uint32_t sample_size;          // bytes per sample: 8 for audio pairs, 1 for byte packets
    void *buf_ptr;                 // num_samples x sample_size bytes, owned by the descriptor
    uint32_t timestamp_int;        // VITA integer timestamp (host order)
    uint32_t timestamp_frac_hi;    // VITA fractional timestamp, high word (host order)
    uint32_t timestamp_frac_lo;    // VITA fractional timestamp, low word (host order)
    uint32_t vita_header;          // VITA header word 0 (host order)
    uint32_t vita_packet_count;    // packet count from the header (0..15)
    uint32_t missing_packets;      // packets missing before this one on its stream
    bool repeated;                 // the listener saw this packet before: answer, do not demodulate
    uint64_t arrival_monotonic_ns; // monotonic arrival time in ns; 0 when made by the engine
    uint64_t tag;                  // request tag of a vocoder reply
    BufferDescriptor *next;        // next (newer) descriptor in a list
    BufferDescriptor *prev;        // previous (older) descriptor in a list
};

// A list: sentinel head (head->next oldest, head->prev newest, both the head itself when empty),
// its lock, the element count and the buffering flag with its release threshold. While the flag is
// set the list hands out nothing; linking clears it once the count exceeds the threshold, and
// running dry sets it again.
struct BufferDescriptorList {
    BufferDescriptor *head; // sentinel, never carries data
    PlatLock *lock;         // guards every field and the links of the elements
    uint32_t count;         // elements linked
    bool buffering;         // set: hand out nothing until count exceeds threshold
    uint32_t threshold;     // release threshold of the buffering flag
};

// Allocates a zeroed record and a zeroed buffer of num_samples x sample_size bytes. nullptr (and
// nothing left allocated) when either allocation fails or the size does not fit.
BufferDescriptor *bufferDescriptor_create(uint32_t num_samples, uint32_t sample_size);
// Frees the buffer and the record and sets *descriptor to nullptr; does nothing for nullptr.
void bufferDescriptor_destroy(BufferDescriptor **descriptor);
// Audio descriptors only (sample_size 8): byte-swaps each 32-bit word of the buffer in place.
void bufferDescriptor_byteSwap32(BufferDescriptor *descriptor);

// A sentinel head linked to itself and a new lock, for any circular list of descriptors (the
// lists here, the waveform queue). false, with nothing left allocated, when out of memory.
bool bufferDescriptor_createSentinel(BufferDescriptor **head, PlatLock **lock);

// Creates the head and the lock; the list starts empty with the buffering flag set. false when out
// of memory (the list is then left all zero).
bool bufferDescriptor_listInit(BufferDescriptorList *list, uint32_t threshold);
// Drains the list and frees its head and lock.
void bufferDescriptor_listDestroy(BufferDescriptorList *list);

// Links the descriptor as the newest element. When the count now exceeds the threshold the
// buffering flag is cleared; *released (may be nullptr) tells whether this call cleared it (it
// was set). false (and nothing linked) for a missing list or descriptor. The owner of the list
// announces the change if it wants to (and rate-limits it).
bool bufferDescriptor_linkTail(BufferDescriptorList *list, BufferDescriptor *descriptor,
                               bool *released);
// Same, for a caller that already holds list->lock.
bool bufferDescriptor_linkTailLocked(BufferDescriptorList *list, BufferDescriptor *descriptor,
                                     bool *released);
// Unlinks and returns the oldest element, or nullptr while the list is buffering or empty. Running
// dry sets the buffering flag; *ranDry (may be nullptr) tells whether this call set it.
BufferDescriptor *bufferDescriptor_unlinkOldest(BufferDescriptorList *list, bool *ranDry);
// Detaches every element under the lock (count 0, buffering flag set), then destroys them after
// releasing it.
void bufferDescriptor_drain(BufferDescriptorList *list);
