// dstar-decode: runs recorded FM-discriminator audio (raw samples or WAV) through the D-STAR
// receive chain (optional 48 kHz decimator, the improved receive chain or with --plain-chain the
// GMSK demodulator alone, codec context), both polarities side by side unless one is forced, and
// prints one machine-readable line per event with its time in the file, then a summary line.
//
// Exit codes: 0 something was decoded, 1 no D-STAR signal found, 2 bad command line or bad input.
#include <cstdint>
#include <cstdio>

#include "tools/dstar-decode/audio_input.h"
#include "tools/dstar-decode/decode_options.h"
#include "tools/dstar-decode/polarity_race.h"
#include "waveform/dstar/decimate48.h"
#include "waveform/platform/terminal.h"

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
    static AudioInput input;
    if (!audioInput_open(&input, path, o)) {
        audioInput_close(&input);
        return 2;
    }

    static PolarityRace race;
    static DStarDecimate48 decimator;
    dstarDecimate48_reset(&decimator);
    if (!polarityRace_init(&race, o.polarity, o.lateEntry, o.plainChain)) {
        std::fprintf(stderr, "dstar-decode: out of memory\n");
        polarityRace_destroy(&race);
        audioInput_close(&input);
        return 2;
    }

    uint64_t samples24 = 0;
    static float block[AUDIO_INPUT_MAX_SAMPLES];
    static float decimated[AUDIO_INPUT_MAX_SAMPLES / 2 + 1];
    for (;;) {
        const size_t count = audioInput_read(&input, block);
        if (count == 0)
            break;
        const float *samples = block;
        size_t n = count;
        if (input.rate48k) {
            n = dstarDecimate48_process(&decimator, block, count, decimated);
            samples = decimated;
        }
        for (size_t i = 0; i < n; ++i) {
            ++samples24;
            polarityRace_sample(&race, samples[i], samples24 / 24000.0);
        }
    }
    const bool readError = input.readError;
    const size_t carry = audioInput_leftover(input);
    const size_t sampleBytes = input.format.blockAlign;
    audioInput_close(&input);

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
