// FirFilter: a float FIR filter with a long delay line, used by the GMSK modulator's pulse shaper.
//
// The history holds FIR_HISTORY_FACTOR * N samples. Each sample is written at writeIndex and the
// output is taken from the N samples ending there, so the window never wraps; when writeIndex
// reaches the end, the newest N samples are copied to the front and writing continues at N. The
// window of the next sample then ends at N and its N - 1 older samples are exactly those copied.
#include "waveform/dstar/fir_filter.h"

#include <cstring>
#include <new>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"

FirFilter *firFilter_create(const float *taps, uint32_t count) {
    if (!taps || count == 0 || count > FIR_MAX_TAPS)
        return nullptr;
    FirFilter *filter = new (std::nothrow) FirFilter{};
    if (!filter)
        return nullptr;
    filter->tapCount = count;
    filter->capacity = FIR_HISTORY_FACTOR * count;
    filter->taps = new (std::nothrow) float[count];
    filter->history = new (std::nothrow) float[filter->capacity]();
    if (!filter->taps || !filter->history) {
        delete[] filter->taps;
        delete[] filter->history;
        delete filter;
        return nullptr;
    }
    memcpy(filter->taps, taps, count * sizeof(float));
    filter->writeIndex = count;
    return filter;
}

float firFilter_process(FirFilter *filter, float x) {
    if (!filter) {
        logPrintf(ANSI_RED "NULL FIlter object" ANSI_RESET "\n");
        return x;
    }
    const uint32_t n = filter->tapCount;
    const uint32_t w = filter->writeIndex;
    filter->history[w] = x;
    filter->writeIndex = w + 1;
    const float *window = filter->history + (w + 1 - n);
    float y = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        y += filter->taps[k] * window[k];
    if (filter->writeIndex >= filter->capacity) {
        memmove(filter->history, filter->history + filter->capacity - n, n * sizeof(float));
        filter->writeIndex = n;
    }
    return y;
}

void firFilter_reset(FirFilter *filter) {
    if (!filter)
        return;
    memset(filter->history, 0, filter->capacity * sizeof(float));
    filter->writeIndex = filter->tapCount;
}

void firFilter_destroy(FirFilter *filter) {
    if (!filter) {
        logPrintf(ANSI_RED "NULL FIlter object" ANSI_RESET "\n");
        return;
    }
    delete[] filter->taps;
    delete[] filter->history;
    delete filter;
}
