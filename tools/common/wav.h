// RIFF WAVE files for the tools: recognising and parsing a stream's header up to its samples,
// turning frames of any accepted encoding into float samples of the left (first) channel, and
// writing mono 32-bit float files whose sizes are patched on every flush.
//
// Plain stdio, no operating-system headers; one thread per file. Read failures return a WavStatus
// and a one-line reason; write failures set WavWriter::failed and return false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum WavStatus {
    WAV_OK = 0,
    WAV_TRUNCATED = 1,   // the stream ended inside the header
    WAV_MALFORMED = 2,   // not a valid RIFF WAVE layout
    WAV_UNSUPPORTED = 3, // valid, but an encoding or width the tools do not read
};

enum class WavEncoding { Pcm, Float };

struct WavFormat {
    WavEncoding encoding = WavEncoding::Float;
    uint16_t channels = 1;
    uint32_t rate = 24000; // frames per second
    uint16_t bitsPerSample = 32;
    uint16_t blockAlign = 4; // bytes per frame, all channels
};

// Bytes a caller reads before asking wav_isRiffWave.
constexpr size_t WAV_MAGIC_BYTES = 12;
// Data chunk size written by streaming writers that cannot seek back: read to the end instead.
constexpr uint32_t WAV_SIZE_UNKNOWN = 0xFFFFFFFFu;

// True when the first WAV_MAGIC_BYTES bytes are "RIFF", a size and "WAVE".
bool wav_isRiffWave(const uint8_t *bytes, size_t length);

// Reads the chunks that follow the 12 magic bytes up to the first sample of the data chunk and
// checks the format: PCM of 8, 16, 24 or 32 bits, or float of 32 or 64 bits (plain or extensible
// format tag), one or more channels. *dataBytes is the data chunk's declared size
// (WAV_SIZE_UNKNOWN when the writer could not know it). On failure *why holds the reason.
WavStatus wav_readHeader(FILE *in, WavFormat *format, uint64_t *dataBytes, char *why,
                         size_t whySize);

// Frames (blockAlign bytes each) to floats of the first channel; PCM scaled to [-1, 1] (32-bit
// PCM reaches 1.0 in float).
void wav_leftSamples(const WavFormat &format, const uint8_t *bytes, size_t frames, float *out);

// The bytes of a canonical mono 32-bit float header for dataBytes of samples (WAV_HEADER_BYTES).
constexpr size_t WAV_HEADER_BYTES = 58;
void wav_floatMonoHeader(uint32_t rate, uint32_t dataBytes, uint8_t out[WAV_HEADER_BYTES]);

struct WavWriter {
    FILE *file = nullptr; // seekable, opened "wb"; owned by the caller
    uint32_t rate = 24000;
    uint64_t samples = 0;
    bool failed = false; // a write, seek or flush failed, or the file outgrew 4 GiB
};

// Writes a header for no samples yet. False (and failed) on a write error.
bool wavWriter_start(WavWriter *writer, FILE *file, uint32_t rate);
// Appends mono float samples, little-endian.
bool wavWriter_write(WavWriter *writer, const float *samples, size_t count);
// Patches the header's sizes for what was written, returns to the end and flushes, so the file
// is complete as it stands (also when the writer is later killed). Call as often as convenient.
bool wavWriter_flush(WavWriter *writer);
