// GMSK demodulator: slices the FM-discriminator samples at zero and decides one bit per bit
// period with a zero-crossing-steered clock.
//
// The clock advances by one fifth of its 0x10000 period per sample and a bit is decided when it
// wraps. At every sign change it is nudged by 1/32 of a sample step: forward when the crossing
// falls in the first half of the period, backward in the second, which settles the decision
// instant half a period away from the transitions, in the middle of the bit.
#include <new>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/dstar/gmsk.h"

namespace {

constexpr uint32_t CLOCK_PERIOD = 0x10000; // one bit
constexpr uint32_t CLOCK_HALF = 0x8000;
constexpr uint32_t CLOCK_STEP = 0x3333; // per sample, one fifth of the period
constexpr uint32_t CLOCK_NUDGE = 409;   // per sign change, one 32nd of CLOCK_STEP

} // namespace

GMSK_DEMOD *gmskDemod_create() {
    return new (std::nothrow) GMSK_DEMOD{};
}

int gmskDemod_sample(GMSK_DEMOD *demod, float x) {
    if (!demod)
        return GMSK_NO_BIT;
    const int32_t sign = x > 0.0f ? 1 : 0;
    if (sign != demod->previousSign) {
        if (demod->clock < CLOCK_HALF)
            demod->clock += CLOCK_NUDGE;
        else
            demod->clock -= CLOCK_NUDGE;
    }
    demod->previousSign = sign;
    demod->clock += CLOCK_STEP;
    if (demod->clock >= CLOCK_PERIOD) {
        demod->clock -= CLOCK_PERIOD;
        return x <= 0.0f ? 1 : 0;
    }
    return GMSK_NO_BIT;
}

void gmskDemod_reset(GMSK_DEMOD *demod) {
    if (!demod)
        return;
    demod->clock = 0;
    demod->previousSign = 0;
}

void gmskDemod_destroy(GMSK_DEMOD *demod) {
    if (!demod) {
        logPrintf(ANSI_RED "NULL GMSK_DEMOD" ANSI_RESET "\n");
        return;
    }
    delete demod;
}
