// Receive chain: 24 kHz FM-discriminator samples in, D-STAR receive events out. Two forms:
// - the improved chain (default): receive filter, discriminator offset tracking, bit clock
//   averaged over many transitions with soft decisions, the soft header search beside the codec's
//   own header search, and a tolerant end with voice held until a sync confirms it;
// - the plain chain: the GMSK demodulator straight into the codec, nothing else.
// The chain owns its front end; the codec context (framing, slow data, events) stays the caller's
// and is lent to every call. One thread at a time (the engine's scheduler thread); process never
// allocates. create returns nullptr for a bad configuration or when out of memory.
#pragma once

#include <cstdint>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/dstar_result.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header_search.h"
#include "waveform/dstar/rx_clock.h"
#include "waveform/dstar/rx_filter.h"
#include "waveform/dstar/rx_offset.h"

enum DStarRxFront : uint8_t {
    DSTAR_RX_FRONT_PLAIN = 0,   // the GMSK demodulator on the raw samples
    DSTAR_RX_FRONT_LOWPASS = 1, // DSTAR_RX_FILTER_LOWPASS, then DStarRxClock
    DSTAR_RX_FRONT_MATCHED = 2, // DSTAR_RX_FILTER_MATCHED, then DStarRxClock
};

struct DStarRxChainConfig {
    uint8_t front;       // DStarRxFront
    uint8_t softHeader;  // 1: soft header search beside the codec's exact-sync search
    uint8_t offset;      // 1: the discriminator offset is tracked and removed (filtered fronts)
    uint8_t tolerantEnd; // 1: end pattern with DSTAR_RX_END_MAX_ERRORS, voice held after a miss
};

// Wrong bits the improved chain accepts in the end pattern. Ten minutes of noisy voice frames
// (random AMBE bits) came no closer to the end pattern than 9 bits.
constexpr uint8_t DSTAR_RX_END_MAX_ERRORS = 4;

// The improved chain and the plain one.
extern const DStarRxChainConfig DSTAR_RX_CHAIN_IMPROVED;
extern const DStarRxChainConfig DSTAR_RX_CHAIN_PLAIN;

struct DStarRxChain {
    DStarRxChainConfig config;
    DStarRxFilter *filter; // owned; null with the plain front end
    DStarRxClock *clock;   // owned; null with the plain front end
    DStarRxOffset *offset; // owned; null without offset tracking
    GMSK_DEMOD *demod;     // owned; null with a filter
    DStarHeaderSearch search;
    uint8_t searchStale; // the codec followed a transmission since the search last ran
    float half;          // the first sample of a pair for the filter
    uint8_t halfHeld;    // half holds a sample
    // Reliability of the slow data (improved front ends only; stays 0 with the plain one).
    float meanLevel;   // running mean of the decided values' magnitude
    uint16_t weakBits; // slow-data bits of this superframe below DSTAR_RX_WEAK_LEVEL x meanLevel
    uint16_t slowBits; // slow-data bits of this superframe so far
    uint8_t frameWeak; // weak bits of the voice frame being received (tolerant end only)
};

// A voice frame with at least this many weak bits (of 96) looks like noise: its voice and what
// follows it are held until a sync confirms them (tolerant end only). Noise alone gives about 15,
// a signal at 4 dB SNR about 2.
constexpr uint8_t DSTAR_RX_SUSPECT_WEAK_BITS = 12;

// A decided value below this share of the running mean level counts as a weak bit.
constexpr float DSTAR_RX_WEAK_LEVEL = 0.25f;

// A null config gives the improved chain.
DStarRxChain *dstarRxChain_create(const DStarRxChainConfig *config);

// Sets the codec's end detection for this chain (dstarCodec_setRxEndPolicy): tolerant, with voice
// held after missed syncs, or exact as the plain chain has it. Call once after dstarCodec_init.
// Returns the codec's result, DSTAR_ERR_ARGUMENT for a missing argument.
int dstarRxChain_prepareCodec(const DStarRxChain *chain, DStarCodec *codec);

// Runs the front end on a sample whose bit nobody wants (the codec waits meanwhile), so the bit
// clock stays locked; the header search starts afresh at the next dstarRxChain_process.
void dstarRxChain_idle(DStarRxChain *chain, float x);

// Clears filter, offset, clock and header search (the codec is reset by its owner).
void dstarRxChain_reset(DStarRxChain *chain);

// One sample in. Returns 1 when a bit was decided and given to the codec (events then hold what
// it produced), 0 when no bit was decided at this sample (events untouched), or the codec's
// negative result when it refused the bit. Missing arguments give DSTAR_ERR_ARGUMENT.
int dstarRxChain_process(DStarRxChain *chain, DStarCodec *codec, float x, DStarRxEvents *events);

// The two halves of dstarRxChain_process, for a caller that runs one front end for two back ends
// (both polarities: the front end is odd-symmetric, so the inverted signal's bit is the other
// bit and its value the negated value). frontEnd returns the bit (0 or 1) with *value, or
// GMSK_NO_BIT; `following` tells the offset tracker that a transmission is being followed.
// takeBit runs the codec and the header search on one bit and returns as process does.
int dstarRxChain_frontEnd(DStarRxChain *chain, float x, bool following, float *value);
int dstarRxChain_takeBit(DStarRxChain *chain, DStarCodec *codec, int bit, float value,
                         DStarRxEvents *events);
// A bit this chain's codec does not see (another back end owns the signal): the header search
// starts afresh at the next bit it is given.
void dstarRxChain_skipBit(DStarRxChain *chain);

// Slow-data bits of weak reliability and all slow-data bits received since the current superframe
// began (its sync frame, a radio header or a realignment), up to the latest bit: read them when a
// slow-data message completes to judge how trustworthy it is. Both are 0 for the plain front
// end, which has no reliabilities, and while late entry replays the frames held before its lock.
void dstarRxChain_slowDataQuality(const DStarRxChain *chain, uint32_t *weakBits,
                                  uint32_t *slowBits);

void dstarRxChain_destroy(DStarRxChain *chain);
