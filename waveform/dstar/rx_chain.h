// Receive chain: 24 kHz FM-discriminator samples in, D-STAR receive events out. Two forms:
// - the improved chain (default): receive filter, bit clock averaged over many transitions with
//   soft decisions, and the soft header search beside the codec's own header search;
// - the specified chain: the GMSK demodulator straight into the codec, nothing else.
// The chain owns its front end; the codec context (framing, slow data, events) stays the caller's
// and is lent to every call. One thread at a time (the engine's scheduler thread); process never
// allocates. create returns nullptr for a bad configuration or when out of memory.
#pragma once

#include <cstdint>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header_search.h"
#include "waveform/dstar/rx_clock.h"
#include "waveform/dstar/rx_filter.h"

enum DStarRxFront : uint8_t {
    DSTAR_RX_FRONT_SPEC = 0,    // the GMSK demodulator on the raw samples
    DSTAR_RX_FRONT_LOWPASS = 1, // DSTAR_RX_FILTER_LOWPASS, then DStarRxClock
    DSTAR_RX_FRONT_MATCHED = 2, // DSTAR_RX_FILTER_MATCHED, then DStarRxClock
};

struct DStarRxChainConfig {
    uint8_t front;      // DStarRxFront
    uint8_t softHeader; // 1: soft header search beside the codec's exact-sync search
};

// The improved chain and the specified one.
extern const DStarRxChainConfig DSTAR_RX_CHAIN_IMPROVED;
extern const DStarRxChainConfig DSTAR_RX_CHAIN_SPEC;

struct DStarRxChain {
    DStarRxChainConfig config;
    DStarRxFilter *filter; // owned; null with the specified front end
    DStarRxClock *clock;   // owned; null with the specified front end
    GMSK_DEMOD *demod;     // owned; null with a filter
    DStarHeaderSearch search;
    uint8_t searchStale; // the codec followed a transmission since the search last ran
};

// A null config gives the improved chain.
DStarRxChain *dstarRxChain_create(const DStarRxChainConfig *config);

// Clears filter, clock and header search (the codec is reset by its owner).
void dstarRxChain_reset(DStarRxChain *chain);

// One sample in. Returns 1 when a bit was decided and given to the codec (events then hold what
// it produced), 0 when no bit was decided at this sample (events untouched), or the codec's
// negative result when it refused the bit. Missing arguments give -1.
int dstarRxChain_process(DStarRxChain *chain, DStarCodec *codec, float x, DStarRxEvents *events);

void dstarRxChain_destroy(DStarRxChain *chain);
