// Transmit frame scheduler: turns the transmission into modulator samples in TX4 - the header bit
// stream at the start, one 96-bit voice frame per 20 ms slot (the ring's frame for the slot, or
// the null pattern when it has not arrived), and the end pattern with the pulse shaper's tail.
// Functions over the TxFrameScheduler record with the modulator and TX4 passed in; scheduler
// thread only; never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/gmsk.h"
#include "waveform/engine/tx_frame_ring.h"
#include "waveform/vocoder/circular_buffer.h"

struct TxModulator {
    GMSK_MOD *mod;
    CircularFloatBuffer *tx4;
};

// Clears the record and empties TX4.
void txFrames_reset(TxFrameScheduler *frames, TxModulator *m);
// Modulates n bits (one per byte, non-zero is 1) into TX4. false (an overflow, nothing written)
// when TX4 has no room for all 5 x n samples.
bool txFrames_modulate(TxFrameScheduler *frames, TxModulator *m, const uint8_t *bits, size_t n);
// Starts the bit stream (state must be 0): preamble, header frame sync and coded header into TX4,
// state 1. false (record reset) when the header cannot be built or does not fit.
bool txFrames_start(TxFrameScheduler *frames, TxModulator *m, const DStarTxHeader *header);
// Modulates the frame of the slot nextSequence (the ring's, or the null pattern). false when it
// could not be modulated (the ring entry stays).
bool txFrames_sendVoiceFrame(TxFrameScheduler *frames, TxModulator *m);
// Takes up to `want` samples from TX4 into out, first sending voice frames while TX4 runs low.
// Returns the number taken.
uint32_t txFrames_pull(TxFrameScheduler *frames, TxModulator *m, float *out, uint32_t want);
// Queues the end pattern and the pulse shaper's remaining samples (state 1 or 2 with an empty
// ring only), state 3. false when it is not due or TX4 has no room.
bool txFrames_queueEnd(TxFrameScheduler *frames, TxModulator *m);
