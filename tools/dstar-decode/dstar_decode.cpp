// dstar-decode: runs recorded FM-discriminator audio through the D-STAR receive chain (optional
// 48 kHz decimator, GMSK demodulator, codec context) and prints one machine-readable line per
// event with its time in the file, then a summary line.
//
// Exit codes: 0 decoded (whether or not anything was found), 2 bad command line or bad input.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/decimate48.h"
#include "waveform/dstar/gmsk.h"

namespace {

const char USAGE[] = "usage: dstar-decode [--invert] [--no-late-entry] [--rate 24000|48000] "
                     "[--format f32le|s16le] [FILE|-]\n";

const char *const SYNC_NAMES[] = {"exact", "errors", "early", "late", "missed", "lost"};
constexpr int SYNC_KINDS = 6;

struct Options {
    bool invert = false;
    bool lateEntry = true;
    bool rate48k = false;
    bool s16 = false;
    const char *path = "-";
};

struct Counts {
    uint64_t voiceFrames = 0;
    uint64_t sync[SYNC_KINDS] = {};
    uint64_t headersRf = 0;
    uint64_t headersSlowData = 0;
    uint64_t messages = 0;
    uint64_t ends = 0;
};

int usageError(const char *what, const char *arg) {
    std::fprintf(stderr, "dstar-decode: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "", USAGE);
    return 2;
}

// Parses the command line; returns -1 on success, else the exit code.
int parseOptions(int argc, char **argv, Options *o) {
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (std::strcmp(a, "--invert") == 0) {
            o->invert = true;
        } else if (std::strcmp(a, "--no-late-entry") == 0) {
            o->lateEntry = false;
        } else if (std::strcmp(a, "--rate") == 0) {
            if (!value || (std::strcmp(value, "24000") != 0 && std::strcmp(value, "48000") != 0))
                return usageError("--rate takes 24000 or 48000", value);
            o->rate48k = std::strcmp(value, "48000") == 0;
            ++i;
        } else if (std::strcmp(a, "--format") == 0) {
            if (!value || (std::strcmp(value, "f32le") != 0 && std::strcmp(value, "s16le") != 0))
                return usageError("--format takes f32le or s16le", value);
            o->s16 = std::strcmp(value, "s16le") == 0;
            ++i;
        } else if (a[0] == '-' && a[1] != 0) {
            return usageError("unknown option", a);
        } else if (havePath) {
            return usageError("more than one input", a);
        } else {
            o->path = a;
            havePath = true;
        }
    }
    return -1;
}

// Prints text in double quotes; bytes outside 0x20 ... 0x7E, '"' and '\' as \xNN.
void printQuoted(const uint8_t *text, size_t length) {
    std::putchar('"');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            std::printf("\\x%02X", c);
        else
            std::putchar(c);
    }
    std::putchar('"');
}

void printHeader(double t, const uint8_t *h, bool fromSlowData) {
    std::printf("header t=%.3f source=%s flags=%02X,%02X,%02X rpt2=", t,
                fromSlowData ? "slowdata" : "rf", h[0], h[1], h[2]);
    printQuoted(h + 3, 8);
    std::fputs(" rpt1=", stdout);
    printQuoted(h + 11, 8);
    std::fputs(" urcall=", stdout);
    printQuoted(h + 19, 8);
    std::fputs(" mycall=", stdout);
    printQuoted(h + 27, 8);
    std::fputs(" suffix=", stdout);
    printQuoted(h + 35, 4);
    std::putchar('\n');
}

void report(const DStarRxEvents &e, double t, Counts *counts) {
    if (e.headerValid) {
        // A slow-data header completes on a voice frame; the radio header never does.
        const bool fromSlowData = e.voiceValid != 0;
        printHeader(t, e.header, fromSlowData);
        (fromSlowData ? counts->headersSlowData : counts->headersRf)++;
    }
    if (e.messageValid) {
        std::printf("message t=%.3f text=", t);
        printQuoted(reinterpret_cast<const uint8_t *>(e.message), DSTAR_MESSAGE_CHARS);
        std::putchar('\n');
        counts->messages++;
    }
    if (e.syncEventValid) {
        const DStarSyncEvent &s = e.syncEvent;
        const bool known = s.kind >= 0 && s.kind < SYNC_KINDS;
        std::printf("sync t=%.3f kind=%d name=%s frame=%u offset=%d distance=%u misses=%u\n", t,
                    s.kind, known ? SYNC_NAMES[s.kind] : "unknown", s.frameIndex, s.offset,
                    s.distance, s.misses);
        if (known)
            counts->sync[s.kind]++;
    }
    if (e.voiceValid)
        counts->voiceFrames++;
    if (e.end) {
        std::printf("end t=%.3f\n", t);
        counts->ends++;
    }
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    const int parsed = parseOptions(argc, argv, &o);
    if (parsed >= 0)
        return parsed;

    FILE *in = nullptr;
    const bool fromStdin = std::strcmp(o.path, "-") == 0;
    if (fromStdin) {
        in = std::freopen(nullptr, "rb", stdin);
        if (!in) {
            std::fprintf(stderr, "dstar-decode: standard input cannot be read in binary mode here; "
                                 "give a file name\n");
            return 2;
        }
    } else {
        in = std::fopen(o.path, "rb");
        if (!in) {
            std::fprintf(stderr, "dstar-decode: cannot open %s: %s\n", o.path,
                         std::strerror(errno));
            return 2;
        }
    }
    const size_t sampleBytes = o.s16 ? 2 : 4;

    static DStarCodec codec;
    dstarCodec_init(&codec);
    // The service's receive policy defaults: 2 bit errors, 3 misses, realign +-24 bits.
    const DStarRxSyncPolicy policy{2, 3, 1, 24};
    dstarCodec_setRxSyncPolicy(&codec, &policy);
    dstarCodec_setLateEntry(&codec, o.lateEntry);
    GMSK_DEMOD *demod = gmskDemod_create();
    static DStarDecimate48 decimator;
    dstarDecimate48_reset(&decimator);
    if (!demod) {
        std::fprintf(stderr, "dstar-decode: out of memory\n");
        return 2;
    }

    Counts counts;
    uint64_t samples24 = 0;
    static uint8_t bytes[65536 + 4];
    static float block[65536 / 2];
    static float decimated[65536 / 4 + 1];
    size_t carry = 0; // bytes of an incomplete sample kept from the previous read
    bool readError = false;
    for (;;) {
        const size_t got = std::fread(bytes + carry, 1, 65536, in);
        if (got == 0) {
            readError = std::ferror(in) != 0;
            break;
        }
        const size_t total = carry + got;
        const size_t count = total / sampleBytes;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *b = bytes + i * sampleBytes;
            float x;
            if (o.s16) {
                x = static_cast<int16_t>(b[0] | (b[1] << 8)) / 32768.0f;
            } else {
                const uint32_t word =
                    b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
                std::memcpy(&x, &word, sizeof x);
            }
            block[i] = o.invert ? -x : x;
        }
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
            const int bit = gmskDemod_sample(demod, samples[i]);
            if (bit == GMSK_NO_BIT)
                continue;
            DStarRxEvents events;
            if (dstarCodec_rxBit(&codec, static_cast<unsigned>(bit), &events) != 0) {
                dstarCodec_rxReset(&codec);
                continue;
            }
            report(events, samples24 / 24000.0, &counts);
        }
    }
    if (!fromStdin)
        std::fclose(in);
    gmskDemod_destroy(demod);

    std::printf("summary seconds=%.3f voice_frames=%llu", samples24 / 24000.0,
                static_cast<unsigned long long>(counts.voiceFrames));
    for (int k = 0; k < SYNC_KINDS; ++k)
        std::printf(" sync_%s=%llu", SYNC_NAMES[k],
                    static_cast<unsigned long long>(counts.sync[k]));
    std::printf(" headers=%llu headers_rf=%llu headers_slowdata=%llu messages=%llu ends=%llu\n",
                static_cast<unsigned long long>(counts.headersRf + counts.headersSlowData),
                static_cast<unsigned long long>(counts.headersRf),
                static_cast<unsigned long long>(counts.headersSlowData),
                static_cast<unsigned long long>(counts.messages),
                static_cast<unsigned long long>(counts.ends));
    std::fflush(stdout);
    if (readError) {
        std::fprintf(stderr, "dstar-decode: read error on %s\n", o.path);
        return 2;
    }
    if (carry != 0) {
        std::fprintf(
            stderr, "dstar-decode: %s: byte count is not a multiple of %zu (%zu bytes left over)\n",
            o.path, sampleBytes, carry);
        return 2;
    }
    return 0;
}
