// Receiver sensitivity: one transmission of 63 voice frames as the encoder tool writes it (250 ms
// preamble, radio header, slow data, end pattern, modulator output inverted as the service sends
// it), white Gaussian noise added to the 24 kHz discriminator samples at SNR = signal RMS / noise
// RMS, 10 seeded trials per SNR from 14 dB down to 0 dB (and on to -4 dB to show the margin). For
// every receive chain it counts the trials in which a header with the right call sign was found
// (radio header or slow-data copy), the radio header alone, headers with a wrong call sign (must
// stay 0), and the slow-data message (right or wrong text, by the chain's slow-data quality). Then
// the speed of each chain in ns per sample and the multiple of real time, over the noisy trials,
// one minute of noise alone and one minute of clean transmissions. A figure report; it never
// passes or fails. Options: --trials N (default 10).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/air_samples.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/rx_chain.h"

namespace {

constexpr double RATE = 24000.0;
constexpr size_t FRAMES = 63;
constexpr size_t TAIL_SAMPLES = 240;
const char MYCALL[] = "N0CALL  ";
const char MESSAGE[] = "sensitivity bench   ";
const int SNR_DB[] = {14, 10, 8, 6, 4, 2, 0, -2, -4};
constexpr int SNR_POINTS = sizeof SNR_DB / sizeof SNR_DB[0];

// The transmission as 24 kHz discriminator samples, in the polarity a receiver delivers.
std::vector<float> transmission() {
    return airSamples_transmission({
        .mycall = "N0CALL",
        .suffix = "",
        .urcall = "CQCQCQ",
        .rpt1 = "DIRECT",
        .rpt2 = "DIRECT",
        .message = MESSAGE,
        .frames = FRAMES,
        .endPattern = true,
        .tail = TAIL_SAMPLES,
        .throughRadio = true,
    });
}

// splitmix64 seeds, xorshift64* draws, Box-Muller pairs: the same noise on every machine.
struct Noise {
    uint64_t state;
    bool haveSpare = false;
    double spare = 0.0;
    explicit Noise(uint64_t seed) {
        uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state = (z ^ (z >> 31)) | 1;
    }
    double uniform() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return ((state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
    }
    double gaussian() {
        if (haveSpare) {
            haveSpare = false;
            return spare;
        }
        const double r = std::sqrt(-2.0 * std::log(1.0 - uniform()));
        const double a = 6.283185307179586 * uniform();
        spare = r * std::sin(a);
        haveSpare = true;
        return r * std::cos(a);
    }
};

double rms(const std::vector<float> &x) {
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// What one chain made of one noisy transmission.
struct Outcome {
    bool rightHeader = false;  // a header (radio or slow data) with the right call sign
    bool rightRadio = false;   // the radio header with the right call sign
    bool wrongHeader = false;  // a header reported with any other call sign
    bool rightMessage = false; // the slow-data message, every character right
    bool wrongMessage = false; // a message reported with a wrong character
    // Messages by the chain's slow-data quality: [right, wrong][no weak bits, weak bits].
    int byQuality[2][2] = {};
};

void take(const DStarRxEvents &e, Outcome *o) {
    if (e.headerValid) {
        const bool right = std::memcmp(e.header + 27, MYCALL, 8) == 0;
        // A slow-data header completes on a voice frame; the radio header never does.
        if (right && !e.voiceValid)
            o->rightRadio = true;
        (right ? o->rightHeader : o->wrongHeader) = true;
    }
    if (e.messageValid)
        (std::memcmp(e.message, MESSAGE, DSTAR_MESSAGE_CHARS) == 0 ? o->rightMessage
                                                                   : o->wrongMessage) = true;
}

void initCodec(DStarCodec *codec) {
    dstarCodec_init(codec);
    const DStarRxSyncPolicy policy{2, 3, 1, 24}; // the service's defaults
    dstarCodec_setRxSyncPolicy(codec, &policy);
    dstarCodec_setLateEntry(codec, true);
}

// The plain receive chain: zero-crossing demodulator, hard header decoding.
Outcome runPlainChain(const std::vector<float> &samples) {
    static DStarCodec codec;
    initCodec(&codec);
    GMSK_DEMOD *demod = gmskDemod_create();
    Outcome o;
    for (float x : samples) {
        const int bit = gmskDemod_sample(demod, x);
        if (bit == GMSK_NO_BIT)
            continue;
        DStarRxEvents events;
        if (dstarCodec_rxBit(&codec, static_cast<unsigned>(bit), &events) == 0)
            take(events, &o);
    }
    gmskDemod_destroy(demod);
    return o;
}

// The same through a DStarRxChain of the given configuration.
Outcome runChain(const DStarRxChainConfig &config, const std::vector<float> &samples) {
    static DStarCodec codec;
    initCodec(&codec);
    DStarRxChain *chain = dstarRxChain_create(&config);
    Outcome o;
    for (float x : samples) {
        DStarRxEvents events;
        if (dstarRxChain_process(chain, &codec, x, &events) != 1)
            continue;
        take(events, &o);
        if (events.messageValid) {
            uint32_t weak = 0, slow = 0;
            dstarRxChain_slowDataQuality(chain, &weak, &slow);
            const bool right = std::memcmp(events.message, MESSAGE, DSTAR_MESSAGE_CHARS) == 0;
            o.byQuality[right ? 0 : 1][weak ? 1 : 0]++;
        }
    }
    dstarRxChain_destroy(chain);
    return o;
}

struct Chain {
    const char *name;
    DStarRxChainConfig config; // unused for the direct plain chain
    bool direct;               // demodulator and codec called directly
};

// clang-format off
const Chain CHAINS[] = {
    {"plain chain (direct calls)",   {}, true},
    {"plain chain (DStarRxChain)",   DSTAR_RX_CHAIN_PLAIN, false},
    {"low-pass, hard header",       {DSTAR_RX_FRONT_LOWPASS, 0, 1, 1}, false},
    {"matched, hard header",        {DSTAR_RX_FRONT_MATCHED, 0, 1, 1}, false},
    {"matched, soft header",        {DSTAR_RX_FRONT_MATCHED, 1, 1, 1}, false},
    {"improved, offset not tracked", {DSTAR_RX_FRONT_LOWPASS, 1, 0, 1}, false},
    {"improved chain (default)",    DSTAR_RX_CHAIN_IMPROVED, false},
};
// clang-format on

Outcome run(const Chain &chain, const std::vector<float> &samples) {
    return chain.direct ? runPlainChain(samples) : runChain(chain.config, samples);
}

struct Counts {
    int rightHeader[SNR_POINTS] = {};
    int rightRadio[SNR_POINTS] = {};
    int wrongHeader[SNR_POINTS] = {};
    int rightMessage[SNR_POINTS] = {};
    int wrongMessage[SNR_POINTS] = {};
    int byQuality[SNR_POINTS][2][2] = {};
};

void printRow(const char *chain, const char *what, const int *counts) {
    std::printf("| %-28s | %-22s |", chain, what);
    for (int p = 0; p < SNR_POINTS; ++p)
        std::printf(" %2d |", counts[p]);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    int trials = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc)
            trials = std::atoi(argv[++i]);
    }
    if (trials < 1)
        trials = 1;
    const std::vector<float> clean = transmission();
    const double signalRms = rms(clean);
    constexpr size_t CHAIN_COUNT = sizeof CHAINS / sizeof CHAINS[0];
    Counts counts[CHAIN_COUNT];
    double seconds[CHAIN_COUNT] = {};
    std::vector<float> noisy(clean.size());
    for (int p = 0; p < SNR_POINTS; ++p) {
        const double noiseRms = signalRms / std::pow(10.0, SNR_DB[p] / 20.0);
        for (int t = 0; t < trials; ++t) {
            Noise noise(static_cast<uint64_t>(1000 * (SNR_DB[p] + 100) + t));
            for (size_t i = 0; i < clean.size(); ++i)
                noisy[i] = static_cast<float>(clean[i] + noiseRms * noise.gaussian());
            for (size_t c = 0; c < CHAIN_COUNT; ++c) {
                const auto start = std::chrono::steady_clock::now();
                const Outcome o = run(CHAINS[c], noisy);
                seconds[c] +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                counts[c].rightHeader[p] += o.rightHeader;
                counts[c].rightRadio[p] += o.rightRadio;
                counts[c].wrongHeader[p] += o.wrongHeader;
                counts[c].rightMessage[p] += o.rightMessage;
                counts[c].wrongMessage[p] += o.wrongMessage;
                for (int r = 0; r < 2; ++r)
                    for (int w = 0; w < 2; ++w)
                        counts[c].byQuality[p][r][w] += o.byQuality[r][w];
            }
        }
    }
    std::printf("Transmission: %zu voice frames, %.3f s at 24 kHz, signal RMS %.3f; %d trials per "
                "SNR (dB, signal RMS / noise RMS)\n",
                FRAMES, clean.size() / RATE, signalRms, trials);
    std::printf("| %-28s | %-22s |", "chain", "trials with");
    for (int p = 0; p < SNR_POINTS; ++p)
        std::printf(" %2d |", SNR_DB[p]);
    std::printf("\n");
    for (size_t c = 0; c < CHAIN_COUNT; ++c) {
        printRow(CHAINS[c].name, "header, right call", counts[c].rightHeader);
        printRow(CHAINS[c].name, "radio header, right", counts[c].rightRadio);
        printRow(CHAINS[c].name, "header, wrong call", counts[c].wrongHeader);
        printRow(CHAINS[c].name, "message right", counts[c].rightMessage);
        printRow(CHAINS[c].name, "message wrong", counts[c].wrongMessage);
    }
    std::printf(
        "Messages by slow-data quality (right/wrong text, with no weak bit / with weak bits):\n");
    for (size_t c = 0; c < CHAIN_COUNT; ++c) {
        if (CHAINS[c].direct || CHAINS[c].config.front == DSTAR_RX_FRONT_PLAIN)
            continue;
        std::printf("| %-28s |", CHAINS[c].name);
        for (int p = 0; p < SNR_POINTS; ++p)
            std::printf(" %d/%d %d/%d |", counts[c].byQuality[p][0][0],
                        counts[c].byQuality[p][1][0], counts[c].byQuality[p][0][1],
                        counts[c].byQuality[p][1][1]);
        std::printf("\n");
    }
    for (size_t c = 0; c < CHAIN_COUNT; ++c) {
        const double audio = static_cast<double>(clean.size()) * SNR_POINTS * trials / RATE;
        std::printf("%s: %.1f ns per sample, %.0fx real time (the noisy transmissions above)\n",
                    CHAINS[c].name, seconds[c] * 1e9 / (audio * RATE), audio / seconds[c]);
    }
    // Speed on one minute of noise alone (the receiver searching) and one minute of clean
    // transmissions back to back.
    std::vector<float> idle(static_cast<size_t>(60 * RATE));
    Noise noise(7);
    for (float &x : idle)
        x = static_cast<float>(0.3 * noise.gaussian());
    std::vector<float> busy;
    while (busy.size() < idle.size())
        busy.insert(busy.end(), clean.begin(), clean.end());
    const struct {
        const char *what;
        const std::vector<float> *samples;
    } loads[] = {{"noise", &idle}, {"clean transmissions", &busy}};
    for (const auto &load : loads) {
        for (size_t c = 0; c < CHAIN_COUNT; ++c) {
            const auto start = std::chrono::steady_clock::now();
            const Outcome o = run(CHAINS[c], *load.samples);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double n = static_cast<double>(load.samples->size());
            std::printf("%s: %.1f ns per sample, %.0fx real time (%.0f s of %s%s)\n",
                        CHAINS[c].name, s * 1e9 / n, n / RATE / s, n / RATE, load.what,
                        o.wrongHeader ? ", WRONG HEADER" : "");
        }
    }
    return 0;
}
