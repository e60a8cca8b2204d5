// The emulator's vocoder: 20 ms frames of 160 samples at 8 kHz <-> 9-byte channel frames.
// Real speech goes through codec2 (3200 bit/s, 8 bytes per frame); the ninth byte is a check byte
// over the other eight, so frames that did not come from this encoder (the null pattern, frames
// damaged on air) decode to silence instead of noise.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t EMU_FRAME_SAMPLES = 160;
constexpr size_t EMU_FRAME_BYTES = 9;

struct SpeechCodec;

// Both return nullptr when codec2 cannot be set up.
SpeechCodec *speechCodec_create();
void speechCodec_destroy(SpeechCodec *codec);

// Encodes up to 160 samples (fewer are padded with silence) into one 9-byte frame.
void speechCodec_encode(SpeechCodec *codec, const int16_t *samples, size_t count,
                        uint8_t frame[EMU_FRAME_BYTES]);

// Decodes one 9-byte frame into 160 samples; returns false (and silence) for a frame that fails
// its check byte.
bool speechCodec_decode(SpeechCodec *codec, const uint8_t frame[EMU_FRAME_BYTES],
                        int16_t samples[EMU_FRAME_SAMPLES]);
