// Both polarities of the receive chain side by side; the first to lock owns the output.
#include "tools/dstar-decode/polarity_race.h"

namespace {

const char *nameOf(const PolarityChain &chain) {
    return chain.inverted ? "inverted" : "normal";
}

bool locked(const PolarityChain &chain) {
    return chain.codec.rx.state == DSTAR_RX_VOICE;
}

} // namespace

bool polarityRace_init(PolarityRace *race, Polarity polarity, bool lateEntry) {
    race->owner = -1;
    race->counts = EventCounts{};
    // The service's receive policy defaults: 2 bit errors, 3 misses, realign +-24 bits.
    const DStarRxSyncPolicy policy{2, 3, 1, 24};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        PolarityChain &chain = race->chains[i];
        chain.inverted = i == 1;
        chain.active =
            polarity == Polarity::Automatic || (polarity == Polarity::Inverted) == chain.inverted;
        chain.decoded = false;
        chain.demod = chain.active ? gmskDemod_create() : nullptr;
        ok = ok && (!chain.active || chain.demod);
        dstarCodec_init(&chain.codec);
        dstarCodec_setRxSyncPolicy(&chain.codec, &policy);
        dstarCodec_setLateEntry(&chain.codec, lateEntry);
    }
    return ok;
}

void polarityRace_sample(PolarityRace *race, float x, double seconds) {
    for (int i = 0; i < 2; ++i) {
        PolarityChain &chain = race->chains[i];
        if (!chain.active)
            continue;
        const int bit = gmskDemod_sample(chain.demod, chain.inverted ? -x : x);
        if (bit == GMSK_NO_BIT || (race->owner >= 0 && race->owner != i))
            continue;
        DStarRxEvents events;
        if (dstarCodec_rxBit(&chain.codec, static_cast<unsigned>(bit), &events) != 0) {
            dstarCodec_rxReset(&chain.codec);
            if (race->owner == i)
                race->owner = -1;
            continue;
        }
        if (race->owner < 0 && locked(chain)) {
            race->owner = i;
            chain.decoded = true;
            dstarCodec_rxReset(&race->chains[1 - i].codec);
        }
        if (race->owner != i)
            continue;
        eventLines_report(events, seconds, nameOf(chain), &race->counts);
        if (!locked(chain))
            race->owner = -1;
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
        if (chain.demod)
            gmskDemod_destroy(chain.demod);
        chain.demod = nullptr;
    }
}
