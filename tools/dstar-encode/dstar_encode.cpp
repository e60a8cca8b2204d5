// dstar-encode: builds a whole D-STAR transmission with the library's transmit side (preamble,
// header sync, coded header, voice frames with slow data and superframe syncs, end pattern) and
// writes the GMSK modulator's output as 32-bit float little-endian samples at 24000 samples/s.
//
// Polarity as in the engine: CORVANE_DSTAR_TX_INVERT (default on), overridden by --invert 0|1.
// OUT "-" is standard output; an OUT ending in ".wav" gets a WAV file of the same samples.
// Exit codes: 0 written, 2 bad command line, rejected station field or I/O failure.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/common/wav.h"
#include "waveform/common/env.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"
#include "waveform/platform/terminal.h"

namespace {

// Turns a command line into one complete modulated transmission. The options fill a codec context,
// from which the transmit header and its bit stream are built; header bits, voice frames and end
// pattern then pass one bit at a time through a single modulator into a raw or WAV output. The
// modulator's filter carries state from bit to bit, so the parts must be written in transmission
// order, with the tail last. Everything that can be refused is checked before the output is
// opened. Functions that may end the program return an exit code, or -1 to go on.
const char USAGE[] =
    "usage: dstar-encode --mycall CALL [--suffix S] [--urcall CALL] [--rpt1 CALL] [--rpt2 CALL]\n"
    "                    [--message TEXT] [--frames N] [--ambe FILE] [--preamble-ms N]\n"
    "                    [--invert 0|1] OUT|-\n";

const char HELP[] =
    "Writes a whole D-STAR transmission (preamble, header, voice frames with slow data, end\n"
    "pattern) as 32-bit float little-endian samples at 24000 samples/s to OUT, or to standard\n"
    "output for \"-\". An OUT ending in .wav is written as a WAV file (mono, 32-bit float).\n"
    "  --mycall CALL      own call sign, 3 to 8 characters (required)\n"
    "  --suffix S         up to 4 characters after the call sign\n"
    "  --urcall CALL      destination (default CQCQCQ)\n"
    "  --rpt1, --rpt2 R   repeaters (default DIRECT)\n"
    "  --message TEXT     slow-data message, up to 20 characters\n"
    "  --frames N         voice frames, 0...180000 (default 210, or one per frame of --ambe)\n"
    "  --ambe FILE        9-byte AMBE frames to send, at most 180000 of them (default silence)\n"
    "  --preamble-ms N    preamble length, 14...1000 ms (default 250; outside values are\n"
    "                     clamped, with a note)\n"
    "  --invert 0|1       output polarity. The default is inverted, as the service transmits\n"
    "                     (CORVANE_DSTAR_TX_INVERT, default 1); --invert 0 gives the audio a\n"
    "                     radio's receiver delivers (dstar-decode --no-invert reads it)\n"
    "  -h, --help         this text\n"
    "Exit codes: 0 written, 2 bad command line, rejected station field or I/O failure.\n";

constexpr size_t DEFAULT_FRAMES = 210;   // ten superframes, 4.2 s
constexpr size_t MAX_FRAMES = 50 * 3600; // one hour
// 180000 frames of 9 bytes make 1620000 bytes, the most that readAmbe accepts.
constexpr size_t MAX_AMBE_BYTES = MAX_FRAMES * DSTAR_AMBE_BYTES;
constexpr uint32_t DEFAULT_PREAMBLE_MS = 250;
constexpr unsigned long long MIN_PREAMBLE_MS = 14; // the engine's range for the preamble setting
constexpr unsigned long long MAX_PREAMBLE_MS = 1000;
// 240 samples at 24000 samples/s are 10 ms.
constexpr size_t TAIL_SAMPLES = 240; // lets the pulse of the last bit out, then silence

struct Options {
    const char *fields[6] = {}; // mycall, suffix, urcall, rpt1, rpt2, message
    const char *ambePath = nullptr;
    const char *outPath = nullptr;
    // Negative means --frames was not given, which differs from an explicit 0: that sends a header
    // and end pattern with no voice frames.
    long long frames = -1;
    uint32_t preambleMs = DEFAULT_PREAMBLE_MS;
    int invert = -1; // -1: from the environment
};

// The index ties together Options::fields, FIELD_LIMITS, the argument order of
// dstarCodec_setStation and the field numbers tested in whyRejected; a change of order here must
// be made in all of them.
const char *const FIELD_OPTIONS[6] = {"--mycall", "--suffix", "--urcall",
                                      "--rpt1",   "--rpt2",   "--message"};

// Returns the exit code for a bad command line so that callers can return the call itself. A null
// arg leaves out the colon and the value.
int usageError(const char *what, const char *arg) {
    std::fprintf(stderr, "dstar-encode: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "", USAGE);
    return 2;
}

// TooLarge is kept apart from NotANumber because the preamble clamps an oversized number, while
// --frames refuses both.
enum class Number { Whole, TooLarge, NotANumber };

// A whole decimal number; one too large for 64 bits is TooLarge.
Number parseNumber(const char *text, unsigned long long *out) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit. This also catches a missing value and an empty string.
    if (!text || *text < '0' || *text > '9')
        return Number::NotANumber;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be mistaken for a new one.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text is tested before the range, so a long run of digits followed by a letter is
    // NotANumber and not TooLarge.
    if (*end != 0)
        return Number::NotANumber;
    if (errno == ERANGE)
        return Number::TooLarge;
    *out = v;
    return Number::Whole;
}

// The preamble setting, clamped into the engine's range with a note when it lies outside.
int parsePreamble(const char *value, uint32_t *preambleMs) {
    unsigned long long n = 0;
    const Number kind = parseNumber(value, &n);
    if (kind == Number::NotANumber)
        return usageError("--preamble-ms must be 14...1000 (milliseconds)", value);
    // parseNumber leaves n at 0 for an oversized number, which would clamp to the minimum; one
    // above the maximum sends it to the upper end instead.
    if (kind == Number::TooLarge)
        n = MAX_PREAMBLE_MS + 1;
    // For example 5 becomes 14 and 2000 becomes 1000, each with a note; 14 and 1000 themselves
    // pass unchanged.
    if (n < MIN_PREAMBLE_MS || n > MAX_PREAMBLE_MS) {
        const unsigned long long clamped = n < MIN_PREAMBLE_MS ? MIN_PREAMBLE_MS : MAX_PREAMBLE_MS;
        std::fprintf(stderr,
                     "dstar-encode: --preamble-ms %s is outside 14...1000; clamped to %llu\n",
                     value, clamped);
        n = clamped;
    }
    *preambleMs = static_cast<uint32_t>(n);
    return -1;
}

// Returns -1 on success, else the exit code.
int parseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Null when the option is the last argument; each branch that needs a value has to deal
        // with that before it steps over it with ++i.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Arguments are handled from left to right, so an error before --help is reported first,
        // while anything after it is not looked at.
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        bool field = false;
        for (int f = 0; f < 6; ++f) {
            if (std::strcmp(a, FIELD_OPTIONS[f]) == 0) {
                if (!value)
                    return usageError("missing value for", a);
                // The value is taken as it stands, even if it begins with a dash, and a repeated
                // option replaces the earlier value.
                o->fields[f] = value;
                field = true;
            }
        }
        unsigned long long n = 0;
        if (field) {
            ++i;
        } else if (std::strcmp(a, "--frames") == 0) {
            if (parseNumber(value, &n) != Number::Whole || n > MAX_FRAMES)
                return usageError("--frames must be 0...180000 (voice frames)", value);
            o->frames = static_cast<long long>(n);
            ++i;
        } else if (std::strcmp(a, "--ambe") == 0) {
            if (!value)
                return usageError("missing value for", a);
            o->ambePath = value;
            ++i;
        } else if (std::strcmp(a, "--preamble-ms") == 0) {
            const int bad = parsePreamble(value, &o->preambleMs);
            if (bad >= 0)
                return bad;
            ++i;
        } else if (std::strcmp(a, "--invert") == 0) {
            if (!value || (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0))
                return usageError("--invert must be 0 or 1", value);
            // The check above leaves only "0" and "1", so the subtraction gives exactly 0 or 1.
            o->invert = value[0] - '0';
            ++i;
        } else if (a[0] == '-' && a[1] != 0) {
            // A lone "-" does not come here: it falls through to the output name and stands for
            // standard output.
            return usageError("unknown option", a);
        } else if (o->outPath) {
            return usageError("more than one output", a);
        } else {
            o->outPath = a;
        }
    }
    if (!o->fields[0])
        return usageError("--mycall is required", nullptr);
    if (!o->outPath)
        return usageError("no output given (a file name, or - for standard output)", nullptr);
    return -1;
}

// Longest text each field takes, in the order of FIELD_OPTIONS.
const size_t FIELD_LIMITS[6] = {8, 4, 8, 8, 8, 20};

// Works out a reason from the field number and the library's result. The tests depend on their
// order: length is ruled out first, so a range error after it can be described as too short or
// empty.
const char *whyRejected(int field, const char *text, int result) {
    size_t length = text ? std::strlen(text) : 0;
    // Trailing spaces do not count towards the limit: "ABC1" followed by five spaces is nine bytes
    // long but measures four.
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (length > FIELD_LIMITS[field])
        return field == 5 ? "longer than 20 characters" : "too long";
    if (result == DSTAR_ERR_RANGE)
        return field == 0 ? "too short (3 to 8 characters)" : "empty";
    if (field == 5)
        return "only characters 0x20 to 0x7E except '|' are allowed";
    if (field == 0)
        return "needs 3 to 8 of A-Z and 0-9 with at least one letter and one digit";
    if (field == 1)
        return "only A-Z and 0-9 are allowed";
    return "only A-Z, 0-9 and spaces (URCALL may start with '/'), with a letter or digit";
}

// Stores the station; on a refusal names the first field that the library rejects.
bool applyStation(DStarCodec *codec, const Options &o) {
    const char *const *f = o.fields;
    const int result = dstarCodec_setStation(codec, f[0], f[1], f[2], f[3], f[4], f[5]);
    if (result == 0)
        return true;
    // Fields are checked in order: the first prefix that fails holds the culprit.
    const char *given[6] = {};
    // Each round adds one more field to a fresh context, with the later ones still null. If
    // --urcall is at fault, rounds 0 and 1 pass and round 2 fails, which names index 2.
    for (int n = 0; n < 6; ++n) {
        given[n] = f[n];
        DStarCodec probe;
        dstarCodec_init(&probe);
        const int r = dstarCodec_setStation(&probe, given[0], given[1], given[2], given[3],
                                            given[4], given[5]);
        if (r != 0) {
            std::fprintf(stderr, "dstar-encode: %s \"%s\" rejected: %s\n", FIELD_OPTIONS[n],
                         f[n] ? f[n] : "", whyRejected(n, f[n], r));
            return false;
        }
    }
    // Reached only if the full set passes in the last probe although it failed on the caller's
    // codec.
    std::fprintf(stderr, "dstar-encode: station rejected\n");
    return false;
}

// Reads the frames, at most MAX_FRAMES of them: a longer file (or an endless device) is refused
// after one byte past the cap.
bool readAmbe(const char *path, std::vector<uint8_t> *frames) {
    // The error_code overload does not throw. If the path cannot be examined the result is false,
    // and fopen below reports the reason.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "dstar-encode: cannot read %s: is a directory\n", path);
        return false;
    }
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "dstar-encode: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    uint8_t buffer[4096];
    size_t got;
    // With <= a file of exactly the cap is read once more, which shows whether anything follows.
    // The vector therefore grows at most one buffer, 4096 bytes, beyond the cap.
    while (frames->size() <= MAX_AMBE_BYTES && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        frames->insert(frames->end(), buffer, buffer + got);
    // Must be read before fclose, after which the stream may no longer be used. fread returns 0
    // both at the end and on an error, so only this tells them apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "dstar-encode: read error on %s\n", path);
        return false;
    }
    if (frames->size() > MAX_AMBE_BYTES) {
        std::fprintf(stderr,
                     "dstar-encode: %s holds more than 180000 frames (%zu bytes); "
                     "give at most one hour of AMBE frames\n",
                     path, MAX_AMBE_BYTES);
        return false;
    }
    // 20 bytes leave a remainder of 2 and are refused. An empty file passes, and without --frames
    // gives a transmission of no voice frames.
    if (frames->size() % DSTAR_AMBE_BYTES != 0) {
        std::fprintf(stderr, "dstar-encode: %s: %zu bytes is not a whole number of 9-byte frames\n",
                     path, frames->size());
        return false;
    }
    return true;
}

// Sends bits through the modulator and its samples to the output. It owns none of its pointers:
// main closes the file and destroys the modulator, which must outlive the last call here.
struct Writer {
    GMSK_MOD *mod;
    FILE *out;
    WavWriter *wav; // nullptr: raw samples
    // Once false it stays false, so the caller can write everything and check for failure once at
    // the end.
    bool ok = true;

    void put(const float *samples, size_t n) {
        if (wav) {
            // The write stands before ok in the expression, so it is attempted even after a
            // failure, and a later success cannot hide the earlier one.
            ok = wavWriter_write(wav, samples, n) && ok;
            return;
        }
        // Room for two symbols of samples, so on the raw path n must not exceed 2 *
        // GMSK_SAMPLES_PER_SYMBOL. The callers pass one symbol or a single sample.
        uint8_t bytes[4 * GMSK_SAMPLES_PER_SYMBOL * 2];
        for (size_t i = 0; i < n; ++i) {
            uint32_t word;
            // Copies the float's bit pattern without breaking aliasing rules; the shifts then fix
            // the byte order whatever the host's. 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
            std::memcpy(&word, &samples[i], sizeof word);
            for (int b = 0; b < 4; ++b)
                bytes[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        if (std::fwrite(bytes, 4, n, out) != n)
            ok = false;
    }
    void bits(const uint8_t *b, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            float samples[GMSK_SAMPLES_PER_SYMBOL];
            gmskMod_symbol(mod, b[i], samples, GMSK_SAMPLES_PER_SYMBOL);
            put(samples, GMSK_SAMPLES_PER_SYMBOL);
        }
    }
    void tail() {
        for (size_t i = 0; i < TAIL_SAMPLES; ++i) {
            // Zeros go straight into the modulator's pulse filter, since another symbol would add
            // a further bit. The filter still holds the end of the last bit, so this must follow
            // the final call of bits().
            const float x = firFilter_process(mod->pulse, 0.0f);
            put(&x, 1);
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    const int parsed = parseOptions(argc, argv, &o);
    if (parsed >= 0)
        return parsed;

    static DStarCodec codec;
    dstarCodec_init(&codec);
    if (!applyStation(&codec, o))
        return 2;
    // Multiplying before dividing keeps the fraction from being lost early: 250 ms give 1200 bits,
    // and 14 ms give 67 (67.2 rounded down).
    dstarCodec_setPreambleBits(&codec, uint64_t{o.preambleMs} * 4800 / 1000);
    DStarTxHeader tx;
    // Follows the station and preamble settings because the header is built from the codec as it
    // stands at this point.
    const int built = dstarCodec_buildTxHeader(&codec, &tx);
    if (built != 0) {
        std::fprintf(stderr, "dstar-encode: transmit header rejected\n");
        return 2;
    }
    std::vector<uint8_t> ambe;
    if (o.ambePath && !readAmbe(o.ambePath, &ambe))
        return 2;
    size_t frames = DEFAULT_FRAMES;
    // An explicit count wins over the file's. With --frames 100, a file of 40 frames is followed
    // by 60 of silence, and a file of 300 is cut after 100.
    if (o.frames >= 0)
        frames = static_cast<size_t>(o.frames);
    else if (o.ambePath)
        frames = ambe.size() / DSTAR_AMBE_BYTES;

    // Sized for the longest preamble; headerLength receives the number of bits really used, and
    // only those are sent.
    std::vector<uint8_t> headerBits(DSTAR_MAX_PREAMBLE_BITS + DSTAR_HEADER_STREAM_BITS);
    size_t headerLength = 0;
    const int stream = dstar_buildHeaderBits(tx.sealedHeader, tx.preambleBits, headerBits.data(),
                                             headerBits.size(), &headerLength);
    if (stream != 0) {
        std::fprintf(stderr, "dstar-encode: the header bit stream could not be built\n");
        return 2;
    }

    GMSK_MOD *mod = gmskMod_create();
    if (!mod) {
        std::fprintf(stderr, "dstar-encode: out of memory\n");
        return 2;
    }
    // The environment is consulted only when --invert was not given.
    const bool invert =
        o.invert >= 0 ? o.invert != 0 : env_readBool("CORVANE_DSTAR_TX_INVERT", true);
    mod->invert = invert ? 1 : 0;
    const bool toStdout = std::strcmp(o.outPath, "-") == 0;
    // Opening with "wb" empties an existing file, so this waits until the options, station, AMBE
    // file and header have all been accepted.
    FILE *out =
        toStdout ? (plat_stdioSetBinary(stdout) ? stdout : nullptr) : std::fopen(o.outPath, "wb");
    if (!out) {
        if (toStdout)
            std::fprintf(stderr, "dstar-encode: standard output cannot be written in binary mode "
                                 "here; give a file name\n");
        else
            std::fprintf(stderr, "dstar-encode: cannot create %s: %s\n", o.outPath,
                         std::strerror(errno));
        gmskMod_destroy(mod);
        return 2;
    }
    const size_t pathLength = std::strlen(o.outPath);
    // The name needs something before the extension, so a file called just ".wav" gets raw
    // samples, as does a mixed-case ending such as ".Wav".
    const bool asWav = !toStdout && pathLength > 4 &&
                       (std::strcmp(o.outPath + pathLength - 4, ".wav") == 0 ||
                        std::strcmp(o.outPath + pathLength - 4, ".WAV") == 0);
    WavWriter wav;
    if (asWav)
        wavWriter_start(&wav, out, 24000);
    Writer w{mod, out, asWav ? &wav : nullptr};
    w.bits(headerBits.data(), headerLength);
    for (size_t f = 0; f < frames; ++f) {
        // Frames beyond the AMBE data are silence. With 18 bytes loaded, f = 0 and 1 use the file;
        // f = 2 would need 27 bytes and takes DSTAR_NULL_AMBE. Without --ambe the vector is empty
        // and all frames are silence.
        const uint8_t *voice = (f + 1) * DSTAR_AMBE_BYTES <= ambe.size()
                                   ? ambe.data() + f * DSTAR_AMBE_BYTES
                                   : DSTAR_NULL_AMBE;
        uint8_t bits[DSTAR_VOICE_FRAME_BITS];
        dstar_buildTxFrameBits(&tx, f, voice, bits, nullptr);
        w.bits(bits, DSTAR_VOICE_FRAME_BITS);
    }
    uint8_t end[DSTAR_END_PATTERN_BITS];
    dstar_buildEndPattern(end);
    w.bits(end, DSTAR_END_PATTERN_BITS);
    w.tail();
    // Has to run while the file is still open, and its failure counts as a write error like the
    // others.
    if (asWav && !wavWriter_flush(&wav))
        w.ok = false;
    gmskMod_destroy(mod);
    // Buffered data may reach the device only now, so a full disk can first show here. Standard
    // output is flushed but not closed, as this program did not open it.
    const bool closed = toStdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    // Exit code 2 does not mean that there is no output: a partly written file is left in place.
    if (!closed || !w.ok) {
        std::fprintf(stderr, "dstar-encode: write error on %s\n",
                     toStdout ? "standard output" : o.outPath);
        return 2;
    }
    return 0;
}
