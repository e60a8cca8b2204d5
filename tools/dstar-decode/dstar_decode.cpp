// dstar-decode: runs recorded FM-discriminator audio through the D-STAR receive chain (optional
// 48 kHz decimator, the improved receive chain or with --plain-chain the GMSK demodulator alone,
// codec context), both polarities side by side unless one is forced, and prints one
// machine-readable line per event with its time in the file, then a summary line.
//
// Exit codes: 0 something was decoded, 1 no D-STAR signal found, 2 bad command line or bad input.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/dstar-decode/decode_options.h"
#include "tools/dstar-decode/polarity_race.h"
#include "waveform/dstar/decimate48.h"
#include "waveform/platform/console.h"

namespace {

constexpr size_t READ_BYTES = 65536;

// Opens the input; prints why not and returns nullptr when it cannot be read.
FILE *openInput(const char *path) {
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

float sampleAt(const uint8_t *b, bool s16) {
    if (s16)
        return static_cast<int16_t>(b[0] | (b[1] << 8)) / 32768.0f;
    const uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    float x;
    std::memcpy(&x, &word, sizeof x);
    return x;
}

} // namespace

int main(int argc, char **argv) {
    DecodeOptions o;
    const int parsed = decodeOptions_parse(argc, argv, &o);
    if (parsed >= 0)
        return parsed;
    if (!o.path && plat_stdinIsInteractive()) {
        // Nothing named and nothing piped in: audio cannot come from the keyboard.
        std::fputs(DECODE_USAGE, stderr);
        std::fputs("Give a FILE of samples, or \"-\" with audio piped to standard input; "
                   "--help explains the options.\n",
                   stderr);
        return 2;
    }
    const char *path = o.path ? o.path : "-";
    FILE *in = openInput(path);
    if (!in)
        return 2;
    const size_t sampleBytes = o.s16 ? 2 : 4;

    static PolarityRace race;
    static DStarDecimate48 decimator;
    dstarDecimate48_reset(&decimator);
    if (!polarityRace_init(&race, o.polarity, o.lateEntry, o.plainChain)) {
        std::fprintf(stderr, "dstar-decode: out of memory\n");
        polarityRace_destroy(&race);
        return 2;
    }

    uint64_t samples24 = 0;
    static uint8_t bytes[READ_BYTES + 4];
    static float block[READ_BYTES / 2];
    static float decimated[READ_BYTES / 4 + 1];
    size_t carry = 0; // bytes of an incomplete sample kept from the previous read
    bool readError = false;
    for (;;) {
        const size_t got = std::fread(bytes + carry, 1, READ_BYTES, in);
        if (got == 0) {
            readError = std::ferror(in) != 0;
            break;
        }
        const size_t total = carry + got;
        const size_t count = total / sampleBytes;
        for (size_t i = 0; i < count; ++i)
            block[i] = sampleAt(bytes + i * sampleBytes, o.s16);
        carry = total - count * sampleBytes;
        std::memmove(bytes, bytes + count * sampleBytes, carry);
        const float *samples = block;
        size_t n = count;
        if (o.rate48k) {
            n = dstarDecimate48_process(&decimator, block, count, decimated);
            samples = decimated;
        }
        for (size_t i = 0; i < n; ++i) {
            ++samples24;
            polarityRace_sample(&race, samples[i], samples24 / 24000.0);
        }
    }
    if (in != stdin)
        std::fclose(in);

    eventLines_summary(samples24 / 24000.0, race.counts, polarityRace_result(&race, o.polarity));
    std::fflush(stdout);
    const bool decoded = polarityRace_decoded(&race);
    polarityRace_destroy(&race);
    if (readError) {
        std::fprintf(stderr, "dstar-decode: read error on %s\n", path);
        return 2;
    }
    if (carry != 0) {
        std::fprintf(stderr,
                     "dstar-decode: %s: byte count is not a multiple of %zu (%zu byte%s left "
                     "over)\n",
                     path, sampleBytes, carry, carry == 1 ? "" : "s");
        return 2;
    }
    if (!decoded) {
        std::fprintf(stderr, "dstar-decode: no D-STAR signal found; is the sample rate (--rate) or "
                             "format (--format) right?\n");
        if (o.polarity != Polarity::Automatic)
            std::fprintf(stderr,
                         "dstar-decode: only the %s polarity was tried (%s); without it "
                         "both are tried\n",
                         o.polarity == Polarity::Inverted ? "inverted" : "normal",
                         o.polarity == Polarity::Inverted ? "--invert" : "--no-invert");
        return 1;
    }
    return 0;
}
