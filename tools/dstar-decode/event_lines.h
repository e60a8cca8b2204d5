// The lines dstar-decode prints: one per receive event, with its time in the file and the polarity
// of the chain that produced it, and the summary. Counts what it printed.
#pragma once

#include <cstdint>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/message_vote.h"

constexpr int DECODE_SYNC_KINDS = 6;

struct EventCounts {
    uint64_t voiceFrames = 0;
    uint64_t sync[DECODE_SYNC_KINDS] = {};
    uint64_t headersRf = 0;
    uint64_t headersSlowData = 0;
    uint64_t messages = 0;
    uint64_t ends = 0;
    uint64_t positions = 0;
    DStarMessageVote messageVote{}; // the printed transmission's message receptions
};

// What a message line says about its trustworthiness.
struct MessageQuality {
    bool reliabilities;  // the receive chain had bit reliabilities for the message's superframe
    uint32_t weakBits;   // slow-data bits of the superframe that were weak
    uint32_t slowBits;   // slow-data bits of the superframe so far
    int syncErrors;      // bit errors of the superframe's sync as judged; -1: no sync seen yet
    uint32_t syncMisses; // consecutive syncs missed up to it; 0 when it was found
};

// Prints the lines of one bit's events and counts them. A message of spaces only (a transmitter
// with no message set) is not an event. Message lines say whether the service would report the
// reception (confirmed=, message_vote.h); a radio header, the end or a loss of sync starts the
// vote afresh.
void eventLines_report(const DStarRxEvents &events, const MessageQuality &quality, double seconds,
                       const char *polarity, EventCounts *counts);

// The line of a GPS or D-PRS sentence from the slow data.
void eventLines_position(const DStarPosition &position, double seconds, const char *polarity,
                         EventCounts *counts);

// The summary line; polarity names the chain that decoded ("none" when nothing was found).
void eventLines_summary(double seconds, const EventCounts &counts, const char *polarity);
