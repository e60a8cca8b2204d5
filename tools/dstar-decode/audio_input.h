// The input of dstar-decode: a file or standard input, a WAV file (its header gives the rate,
// the sample format and the channel count; --rate and --format override) or raw samples as the
// options say, read as blocks of left-channel float samples. Main thread only.
#pragma once

#include "tools/common/wav.h"
#include "tools/dstar-decode/decode_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t AUDIO_INPUT_READ_BYTES = 65536;
constexpr size_t AUDIO_INPUT_MAX_SAMPLES = AUDIO_INPUT_READ_BYTES / 2; // per read

struct AudioInput {
    FILE *file = nullptr;
    const char *path = nullptr;
    bool wav = false;
    WavFormat format;                // of the samples (raw input: mono, from the options)
    uint64_t bytesLeft = UINT64_MAX; // of the WAV data chunk still to read; UINT64_MAX: to the end
    bool rate48k = false;            // the samples run at 48000/s and go through the decimator
    uint8_t bytes[AUDIO_INPUT_READ_BYTES + 16];
    size_t have = 0; // bytes in `bytes` not yet turned into samples
    bool readError = false;
};

// Opens path ("-": standard input), reads a WAV header when the input starts with one and
// settles the format and rate. Returns false after printing why on standard error.
bool audioInput_open(AudioInput *input, const char *path, const DecodeOptions &options);
// Reads the next left-channel samples into out (room for AUDIO_INPUT_MAX_SAMPLES of them).
// Returns how many; 0 at the end of the input (or of the WAV data) or on a read error.
size_t audioInput_read(AudioInput *input, float *out);
// Bytes of an incomplete frame left at the end.
size_t audioInput_leftover(const AudioInput &input);
void audioInput_close(AudioInput *input);
