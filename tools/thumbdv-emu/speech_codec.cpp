// The emulator's vocoder: codec2 3200 frames with a check byte, 9 bytes per 20 ms.
#include "tools/thumbdv-emu/speech_codec.h"

#include <codec2.h>
#include <cstring>

namespace {

// Wraps two codec2 states behind a fixed-size frame: eight codec2 bytes followed by one check
// byte. Encoding appends the check byte and decoding verifies it before the data reaches codec2.
// Both codec states carry over from frame to frame, so each stream's frames must be passed in
// order.
constexpr size_t CODEC2_BYTES = 8;   // 64 bits per 20 ms frame at 3200 bit/s
constexpr uint8_t CHECK_SEED = 0x5A; // check byte = seed ^ XOR of the codec2 bytes

uint8_t checkByte(const uint8_t *bytes) {
    uint8_t check = CHECK_SEED;
    for (size_t i = 0; i < CODEC2_BYTES; ++i) {
        check ^= bytes[i];
    }
    return check;
}

} // namespace

struct SpeechCodec {
    CODEC2 *encoder; // separate states: encode and decode streams are independent
    CODEC2 *decoder;
};

SpeechCodec *speechCodec_create() {
    CODEC2 *encoder = codec2_create(CODEC2_MODE_3200);
    CODEC2 *decoder = codec2_create(CODEC2_MODE_3200);
    // The frame sizes are compared with the library's because encode and decode use fixed buffers
    // that codec2 fills or reads without knowing their length.
    if (encoder == nullptr || decoder == nullptr ||
        codec2_samples_per_frame(encoder) != static_cast<int>(EMU_FRAME_SAMPLES) ||
        codec2_bytes_per_frame(encoder) != static_cast<int>(CODEC2_BYTES)) {
        if (encoder != nullptr) {
            codec2_destroy(encoder);
        }
        if (decoder != nullptr) {
            codec2_destroy(decoder);
        }
        return nullptr;
    }
    return new SpeechCodec{encoder, decoder};
}

void speechCodec_destroy(SpeechCodec *codec) {
    if (codec == nullptr) {
        return;
    }
    codec2_destroy(codec->encoder);
    codec2_destroy(codec->decoder);
    delete codec;
}

void speechCodec_encode(SpeechCodec *codec, const int16_t *samples, size_t count,
                        uint8_t frame[EMU_FRAME_BYTES]) {
    // Zeroed so that a short block is padded with silence: 100 samples leave the last 60 at zero.
    short block[EMU_FRAME_SAMPLES] = {};
    if (count > EMU_FRAME_SAMPLES) {
        count = EMU_FRAME_SAMPLES;
    }
    memcpy(block, samples, count * sizeof(short));
    codec2_encode(codec->encoder, frame, block);
    // Must follow the encode, since it is computed from the bytes just written.
    frame[CODEC2_BYTES] = checkByte(frame);
}

bool speechCodec_decode(SpeechCodec *codec, const uint8_t frame[EMU_FRAME_BYTES],
                        int16_t samples[EMU_FRAME_SAMPLES]) {
    // A mismatch yields a silent frame and leaves the decoder state untouched. An all-zero frame
    // fails too, as its check byte would have to be 0x5A.
    if (frame[CODEC2_BYTES] != checkByte(frame)) {
        memset(samples, 0, EMU_FRAME_SAMPLES * sizeof(int16_t));
        return false;
    }
    codec2_decode(codec->decoder, samples, frame);
    return true;
}
