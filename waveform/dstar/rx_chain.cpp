// Receive chain: front end (filter, bit clock) and the codec, with the soft header search.
//
// The codec's decoder sees every decided bit, so voice frames, superframe sync, late entry and
// the exact-sync header search work as always. While it follows no transmission, the soft header
// search sees the same bits with their soft values; when it finds a header first, the codec is
// handed that header at this very bit, which is where its own search would have decoded it.
#include <new>

#include "waveform/dstar/rx_chain.h"

const DStarRxChainConfig DSTAR_RX_CHAIN_IMPROVED = {DSTAR_RX_FRONT_LOWPASS, 1};
const DStarRxChainConfig DSTAR_RX_CHAIN_SPEC = {DSTAR_RX_FRONT_SPEC, 0};

namespace {

bool valid(const DStarRxChainConfig &c) {
    return c.front <= DSTAR_RX_FRONT_MATCHED && c.softHeader <= 1;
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
    if (c.front == DSTAR_RX_FRONT_SPEC) {
        chain->demod = gmskDemod_create();
        ok = chain->demod != nullptr;
    } else {
        chain->filter = dstarRxFilter_create(
            c.front == DSTAR_RX_FRONT_LOWPASS ? DSTAR_RX_FILTER_LOWPASS : DSTAR_RX_FILTER_MATCHED);
        chain->clock = dstarRxClock_create();
        ok = chain->filter && chain->clock;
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
    gmskDemod_reset(chain->demod);
    dstarHeaderSearch_reset(&chain->search);
    chain->searchStale = 0;
}

int dstarRxChain_process(DStarRxChain *chain, DStarCodec *codec, float x, DStarRxEvents *events) {
    if (!chain || !codec || !events)
        return -1;
    int bit;
    float value = x;
    if (chain->demod) {
        bit = gmskDemod_sample(chain->demod, x);
    } else {
        if (!dstarRxFilter_process(chain->filter, x, &x))
            return 0;
        bit = dstarRxClock_process(chain->clock, x, &value);
    }
    if (bit == GMSK_NO_BIT)
        return 0;
    const bool wasFollowing = codec->rx.state == DSTAR_RX_VOICE;
    const int result = dstarCodec_rxBit(codec, static_cast<unsigned>(bit), events);
    if (result != 0)
        return result;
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

void dstarRxChain_destroy(DStarRxChain *chain) {
    if (!chain)
        return;
    dstarRxFilter_destroy(chain->filter);
    dstarRxClock_destroy(chain->clock);
    if (chain->demod)
        gmskDemod_destroy(chain->demod);
    delete chain;
}
