// Transmit pipeline: while the radio transmits on the D-STAR slice, answers every transmit-input
// packet with 128 modulator samples: the header bit stream first, then voice frames built from
// the vocoder's encoded frames, then after "unkey requested" a drain (the rest of the audio
// encoded, outstanding vocoder work awaited for at most 280 ms, every queued frame sent) that
// keeps the stream running on synthetic packets paced by a monotonic schedule, the end pattern
// with the pulse shaper's tail, and the transmission's report when the last sample has left.
// Scheduler thread only; the gain, the PCM conversion and the drain clock are pure and tested.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/rate_convert.h"
#include "waveform/engine/metrics.h"
#include "waveform/engine/tx_frame_ring.h"
#include "waveform/stream/buffer_descriptor.h"

// The pacing of synthetic packets during the drain: packet k after the epoch is due at
// epoch + k x 128 / 24000 s, so late wake-ups do not accumulate.
struct DrainClock {
    bool armed;
    uint64_t epochNs;
    uint64_t index; // packets since the epoch; the deadline is that of packet `index`
};
uint64_t drainClock_deadline(const DrainClock *clock);
// After a drain packet that produced samples: a real packet restarts the schedule one period
// after now; a synthetic one moves to the next slot, restarting when more than two periods behind.
void drainClock_afterPacket(DrainClock *clock, bool synthetic, uint64_t nowNs);
void drainClock_disarm(DrainClock *clock);

// s x gain clamped to [-0.98, 0.98]; 0 when s, the gain or the product is not finite.
float txGain_apply(float sample, float gain);

struct PcmCounts {
    uint32_t clips, invalid;
};
// 24 kHz float to 16-bit: not finite -> 0 (invalid), >= 1 -> 32767, <= -1 -> -32768 (clip when
// beyond), else x x 32767 truncated.
int16_t txPcm_convert(float x, PcmCounts *counts);

// Frames of a transmission that never reached the air and that no other count holds, when the end
// pattern is queued: every slot below `nextSlot` was sent (speech or null), frames `nextSlot` up to
// `submitted` never were, and of those `discarded` were given up by the drain's trims. The rest
// were with the vocoder when its device was replaced (their requests died with the old port).
uint32_t txLostFrames(uint64_t submitted, uint64_t nextSlot, uint32_t discarded);

struct TxState {
    TxFrameScheduler frames;
    uint32_t transmission; // TxPhase's number of the transmission the bit stream belongs to
    uint64_t nextEncodeSequence;
    float decimate[DOWNSAMPLE_HISTORY + 480]; // history then one 480-sample block
    // This transmission.
    uint32_t voiceFrames, submitFailures, sendFailures, vocoderPendingMax;
    PcmCounts pcm;
    uint64_t startNs;
    // Drain.
    bool drainStarted;
    uint64_t drainStartNs;
    bool audioFlushed, budgetTrimmed, limitTrimmed;
    uint32_t drainFrames, tailSamples, abandonedFrames;
    uint32_t lostFrames; // submitted, never sent and not discarded: lost with a replaced device
    DrainClock clock;
    // Service life.
    uint32_t inputPackets, outputPackets;
    MetricAccumulator metrics;
};

// What the scheduler does after a transmit packet.
enum TxPacketNext {
    TX_NEXT_PACKET = 0, // take the next queued packet
    TX_NEXT_WAIT = 1,   // back to the wait (the drain is paced by its deadline)
};

// Clears the transmit state (scheduler start).
void txPipeline_reset(TxState *tx);
// Handles one transmit packet (real, in host order, or synthetic) and destroys it.
TxPacketNext txPipeline_packet(BufferDescriptor *descriptor, bool synthetic);
// The scheduler's transmit phase step at each pass: drain while Unkeying, disarm the deadline
// while Keyed or Idle, hard-cancel a bit stream left over in Idle.
void txPipeline_phaseStep();
// True while the drain wants synthetic packets (Unkeying, or Ending with samples in TX4).
bool txPipeline_drainRunning();
// The drain deadline, when armed.
bool txPipeline_deadline(uint64_t *deadlineNs);
// A bit stream left over from a transmission the radio ended is about to be dropped outside the
// phase step (by a receive packet, or a transmit packet in phase Idle): its over summary line,
// "end=cancelled". Nothing when the bit stream is idle.
void txPipeline_noteLeftOver();
// A synthetic transmit packet (128 zeroed pairs, transmit-input stream id); nullptr after the
// error path (line printed, transmission ended).
BufferDescriptor *txPipeline_syntheticPacket();
