// Receive chain benchmark: GMSK demodulator plus dstarCodec_rxBit with event handling over a long
// transmission (and over noise, the idle case), late entry off and on. Reports ns per 24 kHz
// sample and the multiple of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/air_samples.h"
#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"

namespace {

constexpr double RATE = 24000.0;
constexpr size_t FRAMES = 50 * 60; // one minute of voice

// One minute of a whole transmission as the radio's receiver delivers it (polarity flipped).
const std::vector<float> &transmission() {
    static const std::vector<float> samples = airSamples_transmission({
        .mycall = "N0CALL",
        .suffix = "BNCH",
        .urcall = "CQCQCQ",
        .rpt1 = "N0RPT  B",
        .rpt2 = "N0RPT  G",
        .message = "benchmark message",
        .frames = FRAMES,
        .endPattern = true,
        .throughRadio = true,
    });
    return samples;
}

// One minute of Gaussian noise: the receiver searching for a header.
const std::vector<float> &noise() {
    static std::vector<float> samples;
    if (!samples.empty())
        return samples;
    samples.resize(static_cast<size_t>(RATE * 60));
    uint64_t s = 12345;
    auto uniform = [&] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return ((s >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    };
    for (float &x : samples)
        x = static_cast<float>(0.3 * std::sqrt(-2.0 * std::log(uniform())) *
                               std::cos(6.283185307179586 * uniform()));
    return samples;
}

void runChain(benchmark::State &state, const std::vector<float> &samples) {
    const bool lateEntry = state.range(0) != 0;
    static DStarCodec codec;
    GMSK_DEMOD *demod = gmskDemod_create();
    uint64_t frames = 0;
    uint64_t headers = 0;
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        dstarCodec_init(&codec);
        const DStarRxSyncPolicy policy{2, 3, 1, 24};
        dstarCodec_setRxSyncPolicy(&codec, &policy);
        dstarCodec_setLateEntry(&codec, lateEntry);
        gmskDemod_reset(demod);
        for (float x : samples) {
            const int bit = gmskDemod_sample(demod, x);
            if (bit == GMSK_NO_BIT)
                continue;
            DStarRxEvents events;
            if (dstarCodec_rxBit(&codec, static_cast<unsigned>(bit), &events) != 0)
                continue;
            frames += events.voiceValid;
            headers += events.headerValid;
            benchmark::DoNotOptimize(events);
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    gmskDemod_destroy(demod);
    const double n = static_cast<double>(samples.size()) * static_cast<double>(state.iterations());
    const double ns = static_cast<double>(spent.count());
    state.counters["ns_per_sample"] = ns / n;
    state.counters["x_realtime"] = (n / RATE) / (ns * 1e-9);
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["headers"] = static_cast<double>(headers) / state.iterations();
}

void BM_RxChainTransmission(benchmark::State &state) {
    runChain(state, transmission());
}
void BM_RxChainNoise(benchmark::State &state) {
    runChain(state, noise());
}

BENCHMARK(BM_RxChainTransmission)
    ->ArgName("late_entry")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RxChainNoise)->ArgName("late_entry")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
