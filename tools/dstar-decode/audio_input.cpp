// The input of dstar-decode: file or standard input, WAV header or raw samples.
#include "tools/dstar-decode/audio_input.h"

#include "waveform/platform/terminal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Opens the input; prints why not and returns nullptr when it cannot be read.
FILE *openFile(const char *path) {
    if (std::strcmp(path, "-") == 0) {
        if (plat_stdioSetBinary(stdin))
            return stdin;
        std::fprintf(stderr, "dstar-decode: standard input cannot be read in binary mode here; "
                             "give a file name\n");
        return nullptr;
    }
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "dstar-decode: cannot read %s: is a directory\n", path);
        return nullptr;
    }
    FILE *in = std::fopen(path, "rb");
    if (!in)
        std::fprintf(stderr, "dstar-decode: cannot open %s: %s\n", path, std::strerror(errno));
    return in;
}

// The format the options name for raw samples (--format), with `channels` channels.
WavFormat optionFormat(const DecodeOptions &o, uint16_t channels) {
    WavFormat f;
    f.encoding = o.s16 ? WavEncoding::Pcm : WavEncoding::Float;
    f.bitsPerSample = o.s16 ? 16 : 32;
    f.channels = channels;
    f.blockAlign = static_cast<uint16_t>(channels * f.bitsPerSample / 8);
    f.rate = o.rate48k ? 48000 : 24000;
    return f;
}

// Settles the sample format and rate of a WAV input whose header was read into `header`.
bool settleWav(AudioInput *in, const WavFormat &header, const DecodeOptions &o) {
    if (o.formatGiven) {
        // The header's channels at the option's width: a frame must still fit its 16-bit size.
        const uint32_t bits = o.s16 ? 16 : 32;
        const uint32_t frameBytes = uint32_t{header.channels} * (bits / 8);
        if (frameBytes > UINT16_MAX) {
            std::fprintf(stderr,
                         "dstar-decode: %s: %u channels of %u-bit samples (--format) make frames "
                         "of %u bytes; at most %u are read\n",
                         in->path, header.channels, bits, frameBytes, UINT16_MAX);
            return false;
        }
    }
    in->format = o.formatGiven ? optionFormat(o, header.channels) : header;
    if (o.rateGiven) {
        in->rate48k = o.rate48k;
        return true;
    }
    if (header.rate != 24000 && header.rate != 48000) {
        std::fprintf(stderr,
                     "dstar-decode: %s: the WAV file runs at %u samples/s; 24000 or 48000 are "
                     "read (resample it, e.g. sox IN -r 24000 OUT.wav, or give --rate)\n",
                     in->path, header.rate);
        return false;
    }
    in->rate48k = header.rate == 48000;
    return true;
}

} // namespace

bool audioInput_open(AudioInput *in, const char *path, const DecodeOptions &o) {
    in->path = path;
    in->file = openFile(path);
    if (!in->file)
        return false;
    in->format = optionFormat(o, 1);
    in->rate48k = o.rate48k;
    // The first bytes tell a WAV file; otherwise they are raw samples and stay in the buffer.
    in->have = std::fread(in->bytes, 1, WAV_MAGIC_BYTES, in->file);
    if (!wav_isRiffWave(in->bytes, in->have))
        return true;
    in->have = 0;
    in->wav = true;
    WavFormat header;
    uint64_t dataBytes = 0;
    char why[200] = "";
    if (wav_readHeader(in->file, &header, &dataBytes, why, sizeof why) != WAV_OK) {
        std::fprintf(stderr, "dstar-decode: %s: not a WAV file that can be read: %s\n", path, why);
        return false;
    }
    in->bytesLeft = dataBytes == WAV_SIZE_UNKNOWN ? UINT64_MAX : dataBytes;
    return settleWav(in, header, o);
}

size_t audioInput_read(AudioInput *in, float *out) {
    const size_t frameBytes = in->format.blockAlign;
    for (;;) {
        size_t want = AUDIO_INPUT_READ_BYTES - in->have;
        if (in->bytesLeft < want)
            want = static_cast<size_t>(in->bytesLeft);
        const size_t got = want ? std::fread(in->bytes + in->have, 1, want, in->file) : 0;
        if (got < want && std::ferror(in->file))
            in->readError = true;
        if (in->bytesLeft != UINT64_MAX)
            in->bytesLeft -= got;
        in->have += got;
        size_t frames = in->have / frameBytes;
        if (frames > AUDIO_INPUT_MAX_SAMPLES)
            frames = AUDIO_INPUT_MAX_SAMPLES;
        if (frames == 0 && got == 0)
            return 0;
        if (frames == 0)
            continue;
        wav_leftSamples(in->format, in->bytes, frames, out);
        const size_t used = frames * frameBytes;
        in->have -= used;
        std::memmove(in->bytes, in->bytes + used, in->have);
        return frames;
    }
}

size_t audioInput_leftover(const AudioInput &in) {
    return in.have;
}

void audioInput_close(AudioInput *in) {
    if (in->file && in->file != stdin)
        std::fclose(in->file);
    in->file = nullptr;
}
