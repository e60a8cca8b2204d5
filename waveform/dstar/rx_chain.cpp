// Receive chain: front end (filter, bit clock) and the codec, with the soft header search.
//
// The codec's decoder sees every decided bit, so voice frames, superframe sync, late entry and
// the exact-sync header search work as always. While it follows no transmission, the soft header
// search sees the same bits with their soft values; when it finds a header first, the codec is
// handed that header at this very bit, which is where its own search would have decoded it.
#include <cfloat>
#include <new>

#include "waveform/dstar/rx_chain.h"

const DStarRxChainConfig DSTAR_RX_CHAIN_IMPROVED = {DSTAR_RX_FRONT_LOWPASS, 1, 1, 1};
const DStarRxChainConfig DSTAR_RX_CHAIN_PLAIN = {DSTAR_RX_FRONT_PLAIN, 0, 0, 0};

namespace {

bool valid(const DStarRxChainConfig &c) {
    return c.front <= DSTAR_RX_FRONT_MATCHED && c.softHeader <= 1 && c.offset <= 1 &&
           c.tolerantEnd <= 1 && !(c.offset && c.front == DSTAR_RX_FRONT_PLAIN);
}

constexpr float LEVEL_AVERAGE = 1.0f / 64.0f; // share of each new value in the mean level

void restartSuperframe(DStarRxChain *chain) {
    chain->weakBits = 0;
    chain->slowBits = 0;
}

// Counts the slow-data bits of the superframe and the weak ones among them. A bit is slow data
// when it completes a frame or lies behind the frame's AMBE bits; a sync frame, a radio header or
// a realigned sync starts the count again (as they start a new slow-data generation).
void noteReliability(DStarRxChain *chain, const DStarCodec *codec, const DStarRxEvents *events,
                     float value) {
    const float level = value < 0.0f ? -value : value;
    // A NaN or an infinity would stay in the mean for good and hide every weak bit after it; it
    // stays out of the mean, and a bit decided from one counts as weak.
    const bool finite = level <= FLT_MAX;
    if (finite)
        chain->meanLevel += (level - chain->meanLevel) * LEVEL_AVERAGE;
    if (codec->rx.state != DSTAR_RX_VOICE && !events->voiceValid)
        return; // no transmission followed: nothing to count
    if (codec->rx.late.replayLeft) {
        restartSuperframe(chain); // replayed frames: their bits went by before the lock
        return;
    }
    // A found sync (its frame may be held back behind frames of a missed one) or a radio header.
    const bool newSuperframe =
        (events->headerValid && !events->voiceValid) ||
        (events->syncEventValid && events->syncEvent.kind <= DSTAR_SYNC_LATE);
    if (newSuperframe) {
        restartSuperframe(chain);
        return;
    }
    const bool cut = events->voiceValid && !events->voiceLate; // this bit completed a frame
    const bool slow =
        cut || (codec->rx.state == DSTAR_RX_VOICE && codec->rx.frameBitCount > DSTAR_AMBE_BITS);
    if (!slow || chain->slowBits == UINT16_MAX)
        return;
    chain->slowBits++;
    chain->weakBits += !finite || level < DSTAR_RX_WEAK_LEVEL * chain->meanLevel;
}

// Weak bits of the voice frame in progress: counted from its first bit, restarted when a bit
// cuts a frame (the decoder's frame count does not simply go up by one) or no transmission is
// followed. Reads the mean level that noteReliability keeps.
void noteFrameWeakness(DStarRxChain *chain, const DStarCodec *codec, uint8_t frameBitsBefore,
                       float value) {
    if (codec->rx.state != DSTAR_RX_VOICE || codec->rx.frameBitCount != frameBitsBefore + 1) {
        chain->frameWeak = 0;
        return;
    }
    const float level = value < 0.0f ? -value : value;
    const bool weak = !(level <= FLT_MAX) || level < DSTAR_RX_WEAK_LEVEL * chain->meanLevel;
    if (weak && chain->frameWeak < UINT8_MAX)
        chain->frameWeak++;
}

// Filter and bit clock, or the plain demodulator: a bit with its value, or GMSK_NO_BIT.
int frontEnd(DStarRxChain *chain, float x, float *value, bool following) {
    if (chain->demod) {
        *value = x;
        return gmskDemod_sample(chain->demod, x);
    }
    if (!chain->halfHeld) {
        chain->half = x;
        chain->halfHeld = 1;
        return GMSK_NO_BIT;
    }
    chain->halfHeld = 0;
    float y = dstarRxFilter_process(chain->filter, chain->half, x);
    if (!chain->offset)
        return dstarRxClock_process(chain->clock, y, value);
    y = dstarRxOffset_process(chain->offset, y);
    const int bit = dstarRxClock_process(chain->clock, y, value);
    if (bit != GMSK_NO_BIT)
        dstarRxOffset_bit(chain->offset, bit, *value, following);
    return bit;
}

} // namespace

DStarRxChain *dstarRxChain_create(const DStarRxChainConfig *config) {
    const DStarRxChainConfig c = config ? *config : DSTAR_RX_CHAIN_IMPROVED;
    if (!valid(c))
        return nullptr;
    DStarRxChain *chain = new (std::nothrow) DStarRxChain{};
    if (!chain)
        return nullptr;
    chain->config = c;
    bool ok;
    if (c.front == DSTAR_RX_FRONT_PLAIN) {
        chain->demod = gmskDemod_create();
        ok = chain->demod != nullptr;
    } else {
        chain->filter = dstarRxFilter_create(
            c.front == DSTAR_RX_FRONT_LOWPASS ? DSTAR_RX_FILTER_LOWPASS : DSTAR_RX_FILTER_MATCHED);
        chain->clock = dstarRxClock_create();
        chain->offset = c.offset ? dstarRxOffset_create() : nullptr;
        ok = chain->filter && chain->clock && (!c.offset || chain->offset);
    }
    if (!ok) {
        dstarRxChain_destroy(chain);
        return nullptr;
    }
    dstarHeaderSearch_reset(&chain->search);
    return chain;
}

void dstarRxChain_reset(DStarRxChain *chain) {
    if (!chain)
        return;
    dstarRxFilter_reset(chain->filter);
    dstarRxClock_reset(chain->clock);
    dstarRxOffset_reset(chain->offset);
    gmskDemod_reset(chain->demod);
    dstarHeaderSearch_reset(&chain->search);
    chain->searchStale = 0;
    chain->halfHeld = 0;
    chain->meanLevel = 0.0f;
    chain->weakBits = 0;
    chain->slowBits = 0;
    chain->frameWeak = 0;
}

int dstarRxChain_prepareCodec(const DStarRxChain *chain, DStarCodec *codec) {
    if (!chain || !codec)
        return DSTAR_ERR_ARGUMENT;
    const bool tolerant = chain->config.tolerantEnd != 0;
    return dstarCodec_setRxEndPolicy(codec, tolerant ? DSTAR_RX_END_MAX_ERRORS : 0, tolerant);
}

void dstarRxChain_idle(DStarRxChain *chain, float x) {
    float value;
    if (chain && frontEnd(chain, x, &value, false) != GMSK_NO_BIT)
        chain->searchStale = 1;
}

int dstarRxChain_frontEnd(DStarRxChain *chain, float x, bool following, float *value) {
    if (!chain || !value)
        return GMSK_NO_BIT;
    *value = x;
    return frontEnd(chain, x, value, following);
}

int dstarRxChain_takeBit(DStarRxChain *chain, DStarCodec *codec, int bit, float value,
                         DStarRxEvents *events) {
    if (!chain || !codec || !events || (bit != 0 && bit != 1))
        return DSTAR_ERR_ARGUMENT;
    const bool wasFollowing = codec->rx.state == DSTAR_RX_VOICE;
    const uint8_t frameBits = codec->rx.frameBitCount;
    if (chain->config.tolerantEnd)
        codec->frameSuspect = chain->frameWeak >= DSTAR_RX_SUSPECT_WEAK_BITS;
    const int result = dstarCodec_rxBit(codec, static_cast<unsigned>(bit), events);
    if (result != DSTAR_OK)
        return result;
    if (chain->config.tolerantEnd)
        noteFrameWeakness(chain, codec, frameBits, value);
    if (chain->clock)
        noteReliability(chain, codec, events, value);
    if (!chain->config.softHeader)
        return 1;
    if (wasFollowing || codec->rx.state == DSTAR_RX_VOICE) {
        chain->searchStale = 1;
        return 1;
    }
    if (chain->searchStale) {
        dstarHeaderSearch_reset(&chain->search);
        chain->searchStale = 0;
    }
    uint8_t header[DSTAR_HEADER_BYTES];
    // The soft value is positive for a 1; the demodulator decides 1 for values <= 0.
    if (dstarHeaderSearch_push(&chain->search, -value, header)) {
        const int taken = dstarCodec_rxTakeHeader(codec, header, events);
        if (taken != 0)
            return taken;
    }
    return 1;
}

void dstarRxChain_skipBit(DStarRxChain *chain) {
    if (chain)
        chain->searchStale = 1;
}

int dstarRxChain_process(DStarRxChain *chain, DStarCodec *codec, float x, DStarRxEvents *events) {
    if (!chain || !codec || !events)
        return DSTAR_ERR_ARGUMENT;
    float value = x;
    const int bit = frontEnd(chain, x, &value, codec->rx.state != DSTAR_RX_HEADER_SEARCH);
    if (bit == GMSK_NO_BIT)
        return 0;
    return dstarRxChain_takeBit(chain, codec, bit, value, events);
}

void dstarRxChain_slowDataQuality(const DStarRxChain *chain, uint32_t *weakBits,
                                  uint32_t *slowBits) {
    if (weakBits)
        *weakBits = chain ? chain->weakBits : 0;
    if (slowBits)
        *slowBits = chain ? chain->slowBits : 0;
}

void dstarRxChain_destroy(DStarRxChain *chain) {
    if (!chain)
        return;
    dstarRxFilter_destroy(chain->filter);
    dstarRxClock_destroy(chain->clock);
    dstarRxOffset_destroy(chain->offset);
    if (chain->demod)
        gmskDemod_destroy(chain->demod);
    delete chain;
}
