// The lines dstar-decode prints: one per receive event, with its time in the file and the polarity
// of the chain that produced it, and the summary. Counts what it printed.
#pragma once

#include <cstdint>

#include "waveform/dstar/codec.h"

constexpr int DECODE_SYNC_KINDS = 6;

struct EventCounts {
    uint64_t voiceFrames = 0;
    uint64_t sync[DECODE_SYNC_KINDS] = {};
    uint64_t headersRf = 0;
    uint64_t headersSlowData = 0;
    uint64_t messages = 0;
    uint64_t ends = 0;
};

// Prints the lines of one bit's events and counts them. A message of spaces only (a transmitter
// with no message set) is not an event.
void eventLines_report(const DStarRxEvents &events, double seconds, const char *polarity,
                       EventCounts *counts);

// The summary line; polarity names the chain that decoded ("none" when nothing was found).
void eventLines_summary(double seconds, const EventCounts &counts, const char *polarity);
