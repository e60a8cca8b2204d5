// Both polarities of the receive chain side by side; the first to lock owns the output.
// The improved chain's front end (filter, offset tracker, bit clock) is odd-symmetric: the
// inverted signal gives the same bit instants with the other bits and negated values, so with
// both polarities one front end serves both back ends (codec and header search).
#include "tools/dstar-decode/polarity_race.h"

namespace {

const char *nameOf(const PolarityChain &chain) {
    return chain.inverted ? "inverted" : "normal";
}

bool locked(const PolarityChain &chain) {
    return dstarCodec_rxBusy(&chain.codec);
}

// The message quality from the chain's reliabilities and the transmission's latest sync.
MessageQuality qualityOf(const PolarityChain &chain) {
    MessageQuality q{};
    q.reliabilities = chain.rx->config.front != DSTAR_RX_FRONT_PLAIN;
    dstarRxChain_slowDataQuality(chain.rx, &q.weakBits, &q.slowBits);
    q.syncErrors = chain.syncSeen ? chain.lastSync.distance : -1;
    q.syncMisses = chain.syncSeen ? chain.lastSync.misses : 0;
    return q;
}

void noteSync(PolarityChain &chain, const DStarRxEvents &events) {
    if (events.headerValid && !events.voiceValid)
        chain.syncSeen = false; // a new transmission
    if (events.syncEventValid) {
        chain.lastSync = events.syncEvent;
        chain.syncSeen = true;
    }
}

} // namespace

bool polarityRace_init(PolarityRace *race, Polarity polarity, bool lateEntry, bool plainChain) {
    race->owner = -1;
    race->counts = EventCounts{};
    race->sharedFrontEnd = polarity == Polarity::Automatic && !plainChain;
    // The service's receive policy defaults: 2 bit errors, 3 misses, realign +-24 bits.
    const DStarRxSyncPolicy policy{2, 3, 1, 24};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        PolarityChain &chain = race->chains[i];
        chain.inverted = i == 1;
        chain.active =
            polarity == Polarity::Automatic || (polarity == Polarity::Inverted) == chain.inverted;
        chain.decoded = false;
        chain.syncSeen = false;
        chain.rx = chain.active ? dstarRxChain_create(plainChain ? &DSTAR_RX_CHAIN_PLAIN
                                                                 : &DSTAR_RX_CHAIN_IMPROVED)
                                : nullptr;
        ok = ok && (!chain.active || chain.rx);
        dstarCodec_init(&chain.codec);
        dstarCodec_setRxSyncPolicy(&chain.codec, &policy);
        dstarCodec_setLateEntry(&chain.codec, lateEntry);
        if (chain.rx)
            dstarRxChain_prepareCodec(chain.rx, &chain.codec);
    }
    return ok;
}

namespace {

// What chain i's codec made of a bit (result as dstarRxChain_process returns it, not 0).
void takeResult(PolarityRace *race, int i, int result, const DStarRxEvents &events,
                double seconds) {
    PolarityChain &chain = race->chains[i];
    if (result < 0) {
        dstarCodec_rxReset(&chain.codec);
        if (race->owner == i)
            race->owner = -1;
        return;
    }
    if (race->owner < 0 && locked(chain)) {
        race->owner = i;
        chain.decoded = true;
        dstarCodec_rxReset(&race->chains[1 - i].codec);
    }
    if (race->owner != i)
        return;
    noteSync(chain, events);
    eventLines_report(events, qualityOf(chain), seconds, nameOf(chain), &race->counts);
    DStarPosition position;
    if (events.voiceValid && dstarCodec_takePosition(&chain.codec, &position))
        eventLines_position(position, seconds, nameOf(chain), &race->counts);
    if (!locked(chain))
        race->owner = -1;
}

// Both polarities from one front end: the normal chain's, whose bit and value the inverted back
// end takes flipped and negated.
void sharedSample(PolarityRace *race, float x, double seconds) {
    bool following = false;
    for (const PolarityChain &chain : race->chains)
        following = following || chain.codec.rx.state != DSTAR_RX_HEADER_SEARCH;
    float value;
    const int bit = dstarRxChain_frontEnd(race->chains[0].rx, x, following, &value);
    if (bit == GMSK_NO_BIT)
        return;
    for (int i = 0; i < 2; ++i) {
        PolarityChain &chain = race->chains[i];
        if (race->owner >= 0 && race->owner != i) {
            dstarRxChain_skipBit(chain.rx);
            continue;
        }
        DStarRxEvents events;
        const int result = dstarRxChain_takeBit(chain.rx, &chain.codec, i ? bit ^ 1 : bit,
                                                i ? -value : value, &events);
        takeResult(race, i, result, events, seconds);
    }
}

} // namespace

void polarityRace_sample(PolarityRace *race, float x, double seconds) {
    if (race->sharedFrontEnd) {
        sharedSample(race, x, seconds);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        PolarityChain &chain = race->chains[i];
        if (!chain.active)
            continue;
        const float sample = chain.inverted ? -x : x;
        if (race->owner >= 0 && race->owner != i) {
            dstarRxChain_idle(chain.rx, sample);
            continue;
        }
        DStarRxEvents events;
        const int result = dstarRxChain_process(chain.rx, &chain.codec, sample, &events);
        if (result != 0)
            takeResult(race, i, result, events, seconds);
    }
}

const char *polarityRace_result(const PolarityRace *race, Polarity polarity) {
    const bool normal = race->chains[0].decoded;
    const bool inverted = race->chains[1].decoded;
    if (normal && inverted)
        return "mixed";
    if (normal || polarity == Polarity::Normal)
        return "normal";
    if (inverted || polarity == Polarity::Inverted)
        return "inverted";
    return "none";
}

bool polarityRace_decoded(const PolarityRace *race) {
    return race->chains[0].decoded || race->chains[1].decoded;
}

void polarityRace_destroy(PolarityRace *race) {
    for (PolarityChain &chain : race->chains) {
        dstarRxChain_destroy(chain.rx);
        chain.rx = nullptr;
    }
}
