// Traffic of a real radio on the command connection: the full status of each slice as one long
// line at "sub slice all" (70 fields in a radio's order, the D-STAR ones late), short change
// lines after it, slices of other clients with their own handles, and unrelated status (meters,
// panadapters, other clients, transmit settings) at a given rate. Also the periodic packet
// impairments of --impair. Pure functions; single-threaded use.
#pragma once

#include "tools/radio-sim/scenario.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t TRAFFIC_GUI_HANDLE = 0x11AA22BB; // the client that owns slices by default
constexpr uint64_t TRAFFIC_CHANGE_PERIOD_NS = 1000000000ULL; // short change lines, per slice
constexpr uint64_t TRAFFIC_CHATTER_STEP_NS = 100000000ULL;   // chatter goes out in 100 ms bursts

// A slice the radio has (--slice N:MODE[:tx][:client=H]).
struct SimSlice {
    unsigned number = 0;
    std::string mode = "USB";
    bool tx = false;
    uint32_t client = TRAFFIC_GUI_HANDLE; // the client_handle field and the S-line's handle
};

// One periodic impairment (--impair KIND:EVERY[:AMOUNT]): every EVERY receive-input packets,
// the fault is armed with AMOUNT (1 when not given).
struct SimImpairment {
    UdpFault fault = UdpFault::Swap;
    uint32_t every = 0;
    uint32_t amount = 1;
};

// Parses "N:MODE[:tx][:client=H]"; false with *error for anything else.
bool radioTraffic_parseSlice(const std::string &text, SimSlice *slice, std::string *error);
// Parses "swap|duplicate|late|drop:EVERY[:AMOUNT]"; false with *error for anything else.
bool radioTraffic_parseImpairment(const std::string &text, SimImpairment *impairment,
                                  std::string *error);

// The whole line, "S<handle>|slice N ..." with its line feed: the full status of a slice.
std::string radioTraffic_fullStatus(const SimSlice &slice);
// A short change line of the slice (frequency or audio level, alternating with `sequence`).
std::string radioTraffic_changeLine(const SimSlice &slice, unsigned sequence);
// Unrelated status line number `sequence` (meters, panadapter, radio, transmit, other clients),
// from rotating handles.
std::string radioTraffic_chatterLine(unsigned sequence);
// How many chatter lines are due in one 100 ms step `step` at `perSecond` lines per second (the
// steps add up to exactly perSecond in each second).
unsigned radioTraffic_chatterInStep(unsigned perSecond, uint64_t step);
