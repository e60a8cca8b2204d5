// Fuzz target for the WAV reader. The input is a whole file, read through a memory stream as the
// tools read a file or a pipe: the magic test, the header reader, then the samples after the
// header converted frame by frame. Invariants: the reader ends (success or a status) without
// reading past the input; a format it accepts has a rate, channels and a frame size that matches
// them and is not 0; PCM samples lie in [-1, 1]; the reader stops inside the input
// of its chunks. A broken invariant traps, so the fuzzer reports it like a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/wav.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < WAV_MAGIC_BYTES || !wav_isRiffWave(data, size))
        return 0;
    // fmemopen needs a writable buffer it may not be handed a zero size for.
    std::vector<uint8_t> bytes(data, data + size);
    FILE *in = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!in)
        return 0;
    require(std::fseek(in, static_cast<long>(WAV_MAGIC_BYTES), SEEK_SET) == 0);
    WavFormat format;
    uint64_t dataBytes = 0;
    char why[200];
    std::memset(why, 'x', sizeof why);
    const WavStatus status = wav_readHeader(in, &format, &dataBytes, why, sizeof why);
    const long at = std::ftell(in);
    std::fclose(in);
    require(at >= static_cast<long>(WAV_MAGIC_BYTES) && static_cast<size_t>(at) <= size);
    if (status != WAV_OK) {
        require(status == WAV_TRUNCATED || status == WAV_MALFORMED || status == WAV_UNSUPPORTED);
        require(std::memchr(why, '\0', sizeof why) != nullptr && why[0] != '\0');
        return 0;
    }
    require(format.rate > 0 && format.channels > 0 && format.blockAlign > 0);
    require(format.blockAlign == format.channels * (format.bitsPerSample / 8));
    size_t available = size - static_cast<size_t>(at);
    if (dataBytes != WAV_SIZE_UNKNOWN && dataBytes < available)
        available = static_cast<size_t>(dataBytes);
    const size_t frames = available / format.blockAlign;
    std::vector<float> out(frames + 1, 7.0f);
    wav_leftSamples(format, bytes.data() + at, frames, out.data());
    require(out[frames] == 7.0f); // nothing written past the frames asked for
    if (format.encoding == WavEncoding::Pcm)
        for (size_t i = 0; i < frames; ++i)
            require(out[i] >= -1.0f && out[i] <= 1.0f);
    return 0;
}
