// Fault injection of thumbdv-emu: which replies are dropped or spoiled, and when the port goes.
// Single-threaded; counts the packets the chip accepted (at the right baud rate).
#pragma once

#include "tools/thumbdv-emu/options.h"

struct Faults {
    const EmuOptions *options;
    unsigned packets = 0;        // packets accepted so far
    unsigned replies = 0;        // replies produced so far (dropped ones included)
    bool garbageCleared = false; // a reset after the garbage point has cured the chip
    bool hangupDone = false;     // the one unplug has happened (or is under way)
};

struct ReplyFate {
    bool send;    // false: the reply is lost
    bool garbage; // true: its start byte is replaced by an invalid one
};

// Counts one accepted packet; call before faults_reply.
void faults_countPacket(Faults &faults);
// The fate of the reply to the packet just counted; isReset: the packet was a reset request.
ReplyFate faults_reply(Faults &faults, bool isReset);
// True once, right after the packet that triggers the unplug has been counted.
bool faults_takeHangup(Faults &faults);
