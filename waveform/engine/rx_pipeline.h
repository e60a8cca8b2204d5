// Receive pipeline: answers every packet of the receive-input stream at once with one packet of
// decoded speech from RX4 (silence while prebuffering or transmitting), then demodulates the
// packet, runs the D-STAR receive decoder, reports headers, messages and the end of a
// transmission, submits AMBE frames to the vocoder and moves decoded speech, upsampled to 24 kHz,
// into RX4. With the improved receive chain a message is reported only once confirmed (clean, or
// agreed by the over's receptions: message_vote.h); the plain chain reports every one. Lost packets
// (gaps of up to three) are demodulated as silence of their length so the bit stream keeps its
// alignment; repeated packets are answered but not demodulated. Scheduler thread only; the playout
// decision and the over summary are pure and table-tested.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/message_vote.h"
#include "waveform/dstar/rate_convert.h"
#include "waveform/engine/metrics.h"
#include "waveform/stream/buffer_descriptor.h"

// One received transmission ("over"), for its summary line.
struct RxOver {
    bool active;
    uint64_t startSample; // sample counter at the header
    uint32_t voiceFrames;
    uint32_t syncEvents; // syncs judged (found or missed)
    uint32_t syncErrors; // syncs found with errors, early, late, or missed
    uint32_t syncBitErrors;
    uint32_t lostPackets;      // packets the stream reported missing during the over
    uint32_t concealedPackets; // of those, demodulated as silence
    uint32_t duplicates;       // repeated packets not demodulated
    char mycall[9];
};

struct RxState {
    bool initial;              // the next receive packet resets the receive chain
    bool outputStarted;        // RX4 is being played out
    uint64_t sampleCounter;    // samples fed to the demodulator since the last reset
    uint64_t lastSyncPosition; // sample counter at the last counted sync, 0 when unknown
    uint32_t inputPackets, outputPackets, zeroPackets, syncEvents, ambeFrames, audioBlocks;
    bool havePacketCount; // the previous packet's VITA count is known
    uint32_t packetCount;
    float upsample[UPSAMPLE_HISTORY + 160]; // history then one 160-sample block
    RxOver over;
    DStarMessageVote messageVote; // the followed transmission's message receptions
    RxWorkStats work;
    MetricAccumulator metrics;
};

struct RxPlayoutDecision {
    bool emptyRx4; // RX4 is emptied (reset or underrun)
    bool play;     // this packet carries 128 samples of RX4; else silence
};
// Whether a packet plays: after a reset nothing plays; a playing stream stops (and empties RX4)
// when fewer than 128 samples remain; a prebuffering one starts at 960.
RxPlayoutDecision rxPlayout_decide(bool started, bool reset, uint32_t rx4Level);

// The 8-byte MYCALL field as the receive and transmit summary lines print it: trailing blanks and
// NULs dropped, other than printable characters (33-126) as '?'. Returns out (9 bytes), or "-" when
// nothing is left.
const char *summaryCall_text(const uint8_t *call, char *out);

// The summary line of a finished over ("CORVANE_DSTAR_DIAG event=rx_summary ...\n").
size_t rxSummary_format(const RxOver *over, uint64_t endSample, const char *reason, char *out,
                        size_t size);

// Clears the receive state (scheduler start): the initial flag set, counters zero.
void rxPipeline_reset(RxState *rx);
// Handles one receive packet (already in host order) and destroys it.
void rxPipeline_packet(BufferDescriptor *descriptor);
// Ends a running over with its summary line (reason "end", "lost", "reset").
void rxPipeline_endOver(const char *reason);
