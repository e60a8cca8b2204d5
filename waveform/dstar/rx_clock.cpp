// Receive bit clock: zero-crossing timing error, averaged, with interpolated soft decisions.
//
// The phase advances by 0.4 bit per sample; decisions fall where it passes a whole bit.
// Transitions of the frequency waveform lie half a bit away from the decision instants. At a sign
// change between the previous sample p and this one x, the crossing lies p / (p - x) of a sample
// after p (linear interpolation); the phase at that instant minus one half bit is the timing
// error, which the 16-bit phase fraction wraps into -1/2 ... 1/2 bit by itself, and 1/16 of it is
// taken off the phase. Noise moves single crossings a lot but averages out over the many
// transitions of a few dozen bits. The first 64 crossings after a reset take 1/4, so a signal
// that starts at once (a recording cut in the middle of a transmission) is locked within a few
// dozen bits; a larger share for longer would let noise jitter the clock. The decided value is
// interpolated between p and x at the decision instant.
//
// Integer phase keeps the loop from one sample to the next short; the crossing's position is
// computed at every sample and weighed by 0 without a crossing, since noise makes crossings
// unpredictable and a branch on them would cost more than the arithmetic.
#include <new>

#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/rx_clock.h"

namespace {

constexpr uint32_t PERIOD = DSTAR_RX_CLOCK_PERIOD;
constexpr uint32_t STEP = 26214; // 0.4 bit per 12 kHz sample
constexpr uint32_t HALF = PERIOD / 2;
constexpr float SAMPLES_PER_PHASE = 1.0f / STEP;

} // namespace

DStarRxClock *dstarRxClock_create() {
    return new (std::nothrow) DStarRxClock{};
}

void dstarRxClock_reset(DStarRxClock *clock) {
    if (!clock)
        return;
    clock->phase = 0;
    clock->previous = 0.0f;
    clock->crossings = 0;
}

int dstarRxClock_process(DStarRxClock *clock, float x, float *value) {
    if (!clock || !value)
        return GMSK_NO_BIT;
    const float p = clock->previous;
    clock->previous = x;
    const bool crossed = (p > 0.0f) != (x > 0.0f);
    const float span = crossed ? p - x : 1.0f; // never 0 at a crossing
    // Share of the sample before the crossing: 0 ... 1 at a crossing of finite samples. Without a
    // crossing, or with a NaN or an infinity, it may be anything; it is held to 0 ... 1 so that
    // the conversion below stays defined (its result is weighed by 0 without a crossing).
    const float share = p / span;
    const float before = share >= 0.0f && share <= 1.0f ? share : 0.5f;
    // Phase from the crossing to this sample: (1 - p / (p - x)) samples.
    const int32_t since = static_cast<int32_t>((1.0f - before) * static_cast<float>(STEP));
    uint32_t phase = clock->phase + STEP;
    const int32_t error =
        static_cast<int16_t>((phase - static_cast<uint32_t>(since) - HALF) & 0xFFFF);
    const bool starting = clock->crossings < DSTAR_RX_CLOCK_START_CROSSINGS;
    clock->crossings += crossed && starting;
    const int32_t correction =
        crossed ? error / (1 << (starting ? DSTAR_RX_CLOCK_START_SHIFT : DSTAR_RX_CLOCK_GAIN_SHIFT))
                : 0;
    phase = static_cast<uint32_t>(static_cast<int32_t>(phase) - correction);
    if (phase < PERIOD) {
        clock->phase = phase;
        return GMSK_NO_BIT;
    }
    phase -= PERIOD;
    clock->phase = phase;
    const float back = static_cast<float>(phase) * SAMPLES_PER_PHASE; // samples since the decision
    const float v = back >= 1.0f ? p : x - (x - p) * back;
    *value = v;
    return v <= 0.0f ? 1 : 0;
}

void dstarRxClock_destroy(DStarRxClock *clock) {
    delete clock;
}
