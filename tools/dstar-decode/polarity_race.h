// Both polarities of the receive chain side by side. Each chain (the improved receive chain, or
// with --plain-chain the GMSK demodulator alone, and a codec context) sees the 24 kHz samples, one
// of them negated; with the improved chain one front end serves both, since the bits of the
// negated signal are the other bits. The first chain whose decoder locks onto a transmission owns
// the output until that transmission ends or is lost; meanwhile the other chain's decoder waits,
// reset, while the front end keeps running, so no transmission is reported twice. With a forced
// polarity only that chain runs. Single-threaded; the record is large (two codec contexts): keep it
// static.
#pragma once

#include <cstddef>

#include "tools/dstar-decode/decode_options.h"
#include "tools/dstar-decode/event_lines.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/rx_chain.h"

struct PolarityChain {
    bool inverted;           // samples are negated before the demodulator
    bool active;             // runs at all (false for the chain a forced polarity leaves out)
    bool decoded;            // locked onto at least one transmission
    DStarRxChain *rx;        // owned: front end and header search
    DStarCodec codec;        // receive decoder, service's sync policy
    DStarSyncEvent lastSync; // the latest synchronisation event of the followed transmission
    bool syncSeen;           // lastSync holds one
};

struct PolarityRace {
    PolarityChain chains[2]; // [0] normal, [1] inverted
    int owner;               // chain whose transmission is being followed; -1: none
    bool sharedFrontEnd;     // both improved chains: the normal chain's front end serves both
    EventCounts counts;      // what was printed
};

// Sets up the chains for the polarity choice; false when out of memory.
bool polarityRace_init(PolarityRace *race, Polarity polarity, bool lateEntry, bool plainChain);
// One 24 kHz sample at `seconds` into the file: demodulates it on each chain and prints the events.
void polarityRace_sample(PolarityRace *race, float x, double seconds);
// The summary's polarity: the one that decoded, "mixed" when both did (transmissions of opposite
// polarity in one file), the forced one, or "none".
const char *polarityRace_result(const PolarityRace *race, Polarity polarity);
// True when any chain locked onto a transmission.
bool polarityRace_decoded(const PolarityRace *race);
void polarityRace_destroy(PolarityRace *race);
