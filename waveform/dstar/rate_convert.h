// Fixed speech-rate converters between the radio's 24 kHz audio and the vocoder's 8 kHz speech:
// one 48-tap low-pass used as a decimate-by-3 and as a polyphase interpolate-by-3 filter.
// Stateless; the filter history lives in the caller's buffers directly before the input, starts at
// zero and must survive between calls. Any thread; no locking. Null buffers or n = 0 do nothing.
#pragma once

#include <cstdint>

// Number of low-pass taps, and the history floats each converter needs before its input.
constexpr uint32_t RATE_LOWPASS_TAPS = 48;
constexpr uint32_t DOWNSAMPLE_HISTORY = 48; // in 24 kHz samples
constexpr uint32_t UPSAMPLE_HISTORY = 16;   // in 8 kHz samples

// out[0 .. n-1] from in[0 .. 3n-1]; in[-48 .. -1] is the history and is updated afterwards.
void downsample24kTo8k(float *out, float *in, uint32_t n);

// out[0 .. 3n-1] from in[0 .. n-1]; in[-16 .. -1] is the history and is updated afterwards.
void upsample8kTo24k(float *out, float *in, uint32_t n);
