// RIFF WAVE files for the tools: header parsing, left-channel samples, float mono writing.
//
// A RIFF WAVE stream is "RIFF", a 32-bit size, "WAVE", then chunks of a 4-byte id, a 32-bit size
// and that many bytes plus one pad byte when the size is odd. The reader walks the chunks
// forward only (the input may be a pipe), keeps "fmt " and stops at the start of "data"; every
// other chunk is skipped. All numbers are little-endian.
#include "tools/common/wav.h"

#include <cstdarg>
#include <cstring>

namespace {

// PCM and float tags are accepted as they stand. The extensible value only says that the real tag
// sits at offset 24 of a longer chunk, where parseFormat fetches it.
constexpr uint16_t TAG_PCM = 1;
constexpr uint16_t TAG_FLOAT = 3;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr uint32_t FMT_MAX_BYTES = 1024; // far more than any real format chunk
// The fixed tail of the extensible format's sub-format GUID; its first two bytes are the tag.
const uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t u16(const uint8_t *b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// The top byte is made unsigned before its shift: promoted to int, a value of 0x80 or more would
// be shifted into the sign bit. Bytes 00 00 00 80 give 0x80000000.
uint32_t u32(const uint8_t *b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void put16(uint8_t *b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Hands back the status it was given, so a caller can explain and leave in one return statement. A
// null buffer or a zero size drops only the text; a reason that is too long is cut and still
// terminated.
WavStatus fail(WavStatus status, char *why, size_t whySize, const char *format, ...) {
    if (why && whySize) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(why, whySize, format, args);
        va_end(args);
    }
    return status;
}

// End of input and a read error both count as failure, so wav_readHeader reports either as
// WAV_TRUNCATED. A count of 0 succeeds, which lets an empty format chunk reach the length check in
// parseFormat.
bool readExact(FILE *in, uint8_t *bytes, size_t n) {
    return std::fread(bytes, 1, n, in) == n;
}

// Reads and discards, since a pipe cannot seek: 10000 bytes go in steps of 4096, 4096 and 1808.
bool skip(FILE *in, uint64_t n) {
    uint8_t scratch[4096];
    while (n > 0) {
        const size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        if (!readExact(in, scratch, step))
            return false;
        n -= step;
    }
    return true;
}

// Every accepted width is a whole number of bytes, which the division by 8 in parseFormat needs.
// The last branches of wav_leftSamples take 32-bit PCM and 64-bit float for granted, so a width
// added here needs a branch there.
bool accepted(WavEncoding encoding, uint16_t bits) {
    if (encoding == WavEncoding::Pcm)
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return bits == 32 || bits == 64;
}

// Fills *out only after all checks have passed, so a refused chunk leaves the caller's format
// untouched.
WavStatus parseFormat(const uint8_t *f, uint32_t size, WavFormat *out, char *why, size_t whySize) {
    if (size < 16)
        return fail(WAV_MALFORMED, why, whySize, "format chunk of %u bytes is too short", size);
    uint16_t tag = u16(f);
    if (tag == TAG_EXTENSIBLE) {
        // The sub-format GUID occupies bytes 24 to 39, hence the 40. The length is tested first so
        // that memcmp never looks at bytes the chunk did not supply.
        if (size < 40 || std::memcmp(f + 26, GUID_TAIL, sizeof GUID_TAIL) != 0)
            return fail(WAV_UNSUPPORTED, why, whySize,
                        "extensible format with an unknown sub-format");
        tag = u16(f + 24);
    }
    if (tag != TAG_PCM && tag != TAG_FLOAT)
        return fail(WAV_UNSUPPORTED, why, whySize,
                    "format tag %u is neither PCM (1) nor float (3); convert it, e.g. with "
                    "sox IN -e floating-point OUT.wav",
                    tag);
    WavFormat format;
    format.encoding = tag == TAG_PCM ? WavEncoding::Pcm : WavEncoding::Float;
    format.channels = u16(f + 2);
    format.rate = u32(f + 4);
    format.blockAlign = u16(f + 12);
    format.bitsPerSample = u16(f + 14);
    // Zero channels with a block size of 0 would pass the block size test below, and
    // audioInput_read divides by the block size.
    if (format.channels == 0 || format.rate == 0)
        return fail(WAV_MALFORMED, why, whySize, "format chunk names %u channels at %u Hz",
                    format.channels, format.rate);
    if (!accepted(format.encoding, format.bitsPerSample))
        return fail(WAV_UNSUPPORTED, why, whySize,
                    "%u-bit %s samples are not read (PCM 8, 16, 24, "
                    "32 or float 32, 64)",
                    format.bitsPerSample, format.encoding == WavEncoding::Pcm ? "PCM" : "float");
    // The product is an int and does not wrap at 16 bits: 2 channels of 24 bits need 6, while
    // 40000 channels of 16 bits give 80000, which no block size field can match.
    if (format.blockAlign != format.channels * (format.bitsPerSample / 8))
        return fail(WAV_MALFORMED, why, whySize,
                    "block size %u does not match %u channels of %u bits", format.blockAlign,
                    format.channels, format.bitsPerSample);
    *out = format;
    return WAV_OK;
}

} // namespace

bool wav_isRiffWave(const uint8_t *bytes, size_t length) {
    return length >= WAV_MAGIC_BYTES && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

WavStatus wav_readHeader(FILE *in, WavFormat *format, uint64_t *dataBytes, char *why,
                         size_t whySize) {
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (!readExact(in, chunk, sizeof chunk))
            return fail(WAV_TRUNCATED, why, whySize,
                        haveFormat ? "no data chunk" : "no format chunk before the end");
        const uint32_t size = u32(chunk + 4);
        // The declared size is handed on without comparing it to what the stream holds, and none
        // of the body is read, so the caller's next read starts at the first sample.
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(WAV_MALFORMED, why, whySize, "data chunk before the format chunk");
            *dataBytes = size;
            return WAV_OK;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The size comes from the stream, so it is bounded before it decides how much goes
            // into the stack buffer.
            if (size > FMT_MAX_BYTES)
                return fail(WAV_MALFORMED, why, whySize, "format chunk of %u bytes", size);
            uint8_t bytes[FMT_MAX_BYTES + 1];
            const uint32_t padded = size + (size & 1);
            if (!readExact(in, bytes, padded))
                return fail(WAV_TRUNCATED, why, whySize, "the stream ends in the format chunk");
            const WavStatus parsed = parseFormat(bytes, size, format, why, whySize);
            if (parsed != WAV_OK)
                return parsed;
            // The walk goes on, so a further format chunk ahead of the data would be parsed too
            // and replace this one.
            haveFormat = true;
            continue;
        }
        // Widened before the pad byte is added: in 32 bits, 0xFFFFFFFF plus 1 would wrap to 0 and
        // nothing would be skipped.
        if (!skip(in, uint64_t{size} + (size & 1)))
            return fail(WAV_TRUNCATED, why, whySize, "the stream ends in a \"%.4s\" chunk",
                        reinterpret_cast<const char *>(chunk));
    }
}

// The caller provides frames * blockAlign readable bytes and room for as many floats as frames.
// Stepping by blockAlign passes over the other channels.
void wav_leftSamples(const WavFormat &format, const uint8_t *bytes, size_t frames, float *out) {
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t *b = bytes + i * format.blockAlign;
        float x = 0.0f;
        if (format.encoding == WavEncoding::Pcm) {
            switch (format.bitsPerSample) {
            case 8:
                // 8-bit PCM is unsigned around 128: 0 becomes -1.0, 128 becomes 0 and 255 about
                // 0.992.
                x = (static_cast<int>(b[0]) - 128) / 128.0f;
                break;
            case 16:
                x = static_cast<int16_t>(u16(b)) / 32768.0f;
                break;
            case 24: {
                // The three bytes fill the top of the word, so the sample's sign bit becomes the
                // word's and no sign extension is needed. That scales the value by 256, hence the
                // 32-bit divisor: bytes 00 00 C0 give 0xC0000000, which is -0.5.
                const int32_t v = static_cast<int32_t>((b[0] << 8) | (b[1] << 16) |
                                                       (static_cast<uint32_t>(b[2]) << 24));
                x = static_cast<float>(v / 2147483648.0);
                break;
            }
            default:
                x = static_cast<float>(static_cast<int32_t>(u32(b)) / 2147483648.0);
                break;
            }
        } else if (format.bitsPerSample == 32) {
            // Float samples keep their bit pattern, with no scaling or clamping, so values beyond
            // 1 pass through.
            const uint32_t word = u32(b);
            std::memcpy(&x, &word, sizeof x);
        } else {
            const uint64_t word = u32(b) | (static_cast<uint64_t>(u32(b + 4)) << 32);
            double d;
            std::memcpy(&d, &word, sizeof d);
            x = static_cast<float>(d);
        }
        out[i] = x;
    }
}

void wav_floatMonoHeader(uint32_t rate, uint32_t dataBytes, uint8_t out[WAV_HEADER_BYTES]) {
    // RIFF header, an 18-byte float format chunk, the fact chunk non-PCM files carry, data.
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out the 8 bytes up to its own end: 50 for an empty file, 450 for 100
    // samples.
    put32(out + 4, static_cast<uint32_t>(WAV_HEADER_BYTES - 8 + dataBytes));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 18);
    put16(out + 20, TAG_FLOAT);
    put16(out + 22, 1);
    put32(out + 24, rate);
    put32(out + 28, rate * 4);
    put16(out + 32, 4);
    put16(out + 34, 32);
    // Length of the format extension, which is empty; this field is what makes the chunk 18 bytes
    // instead of 16.
    put16(out + 36, 0);
    std::memcpy(out + 38, "fact", 4);
    put32(out + 42, 4);
    put32(out + 46, dataBytes / 4);
    std::memcpy(out + 50, "data", 4);
    put32(out + 54, dataBytes);
}

namespace {

// Largest sample count whose file size still fits the 32-bit RIFF size.
constexpr uint64_t MAX_SAMPLES = (0xFFFFFFFFull - WAV_HEADER_BYTES) / 4;

// Writes at the current position, so the file must stand at its start. The cast loses nothing
// because wavWriter_write keeps the count within MAX_SAMPLES.
bool writeHeader(WavWriter *writer) {
    uint8_t header[WAV_HEADER_BYTES];
    wav_floatMonoHeader(writer->rate, static_cast<uint32_t>(writer->samples * 4), header);
    return std::fwrite(header, 1, sizeof header, writer->file) == sizeof header;
}

} // namespace

bool wavWriter_start(WavWriter *writer, FILE *file, uint32_t rate) {
    writer->file = file;
    writer->rate = rate;
    writer->samples = 0;
    writer->failed = !writeHeader(writer);
    return !writer->failed;
}

bool wavWriter_write(WavWriter *writer, const float *samples, size_t count) {
    if (writer->failed || writer->file == nullptr)
        return false;
    // Tested before any output, so a block that does not fit is refused whole. The failure is
    // final: later writes and flushes are refused as well, even small ones.
    if (writer->samples + count > MAX_SAMPLES) {
        writer->failed = true;
        return false;
    }
    uint8_t bytes[4 * 256];
    size_t done = 0;
    while (done < count) {
        // 600 samples go out as blocks of 256, 256 and 88.
        const size_t n = count - done < 256 ? count - done : 256;
        for (size_t i = 0; i < n; ++i) {
            uint32_t word;
            std::memcpy(&word, &samples[done + i], sizeof word);
            put32(bytes + 4 * i, word);
        }
        if (std::fwrite(bytes, 4, n, writer->file) != n) {
            writer->failed = true;
            return false;
        }
        done += n;
    }
    // Counted only after the whole call has been written, so a header never includes a call that
    // failed halfway.
    writer->samples += count;
    return true;
}

bool wavWriter_flush(WavWriter *writer) {
    if (writer->failed || writer->file == nullptr)
        return false;
    // The seek back to the end must follow the header, or the next write would overwrite the first
    // samples. If a step fails the position is uncertain, and the failed flag keeps later calls
    // from writing there.
    if (std::fseek(writer->file, 0, SEEK_SET) != 0 || !writeHeader(writer) ||
        std::fseek(writer->file, 0, SEEK_END) != 0 || std::fflush(writer->file) != 0)
        writer->failed = true;
    return !writer->failed;
}
