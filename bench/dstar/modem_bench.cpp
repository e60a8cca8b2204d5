// Speed of the transmit/receive signal core: GMSK modulator and demodulator, the speech-rate
// converters, and radio header coding. Figures are per sample (or per block or header) with the
// multiple of real time: 24000 samples/s for the modem, one 20 ms block per converter call,
// 137.5 ms (660 bits at 4800 bit/s) per coded header.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/rate_convert.h"

namespace {

// Times the modem, rate converters and header routines on fixed input. Each benchmark builds its
// data and objects first, starts a LoopClock, calls the routine in the benchmark loop and passes
// the clock to setCounters, which turns time and iteration count into the reported figures. The
// modem cases keep one modulator or demodulator for the whole loop, so its state runs on from one
// block into the next. The header cases share codedHeader for their input.
constexpr double SAMPLE_RATE = 24000.0;
constexpr double HEADER_SECONDS = 660.0 / 4800.0;

// Wall time of the whole measuring loop, so the figures are plain numbers (no "/s" scaling).
class LoopClock {
  public:
    // Timing begins at construction, so the clock has to be declared directly before the loop;
    // setup placed after it would be counted.
    LoopClock() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// ns_per_<item> and x_realtime (signal time processed over wall time).
void setCounters(benchmark::State &state, const LoopClock &clock, double itemsPerIteration,
                 double secondsPerItem, const char *per) {
    // Read first, so that the arithmetic below stays outside the measured time.
    const double seconds = clock.seconds();
    const double items = itemsPerIteration * static_cast<double>(state.iterations());
    // Without iterations or elapsed time the divisions below have no meaning, so the counters are
    // left out.
    if (items <= 0.0 || seconds <= 0.0)
        return;
    // Example: 10 iterations of 24000 samples in 0.024 s give 0.024e9 / 240000 = 100 ns per
    // sample, and 10 s of signal in 0.024 s is about 417 times real time.
    state.counters[per] = seconds * 1e9 / items;
    state.counters["x_realtime"] = items * secondsPerItem / seconds;
}

void BM_GmskModulate(benchmark::State &state) {
    GMSK_MOD *mod = gmskMod_create();
    mod->invert = 1;
    std::mt19937 rng(1);
    std::vector<int> bits(4800);
    for (int &b : bits)
        b = static_cast<int>(rng() & 1);
    // Five samples per bit: 4800 bits fill 24000 samples, one second of signal per iteration.
    std::vector<float> out(5 * bits.size());
    const LoopClock clock;
    for (auto _ : state) {
        for (size_t i = 0; i < bits.size(); ++i)
            gmskMod_symbol(mod, bits[i], &out[5 * i], 5);
        // Nothing reads the samples afterwards; these two calls stop the compiler from dropping
        // the writes.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, clock, static_cast<double>(out.size()), 1.0 / SAMPLE_RATE, "ns_per_sample");
    gmskMod_destroy(mod);
}
BENCHMARK(BM_GmskModulate);

void BM_GmskDemodulate(benchmark::State &state) {
    GMSK_MOD *mod = gmskMod_create();
    std::mt19937 rng(2);
    std::vector<float> samples(5 * 4800);
    for (size_t i = 0; i < samples.size() / 5; ++i)
        gmskMod_symbol(mod, static_cast<int>(rng() & 1), &samples[5 * i], 5);
    // The modulator only makes the input, so it is gone before the clock starts.
    gmskMod_destroy(mod);
    GMSK_DEMOD *demod = gmskDemod_create();
    const LoopClock clock;
    for (auto _ : state) {
        int bits = 0;
        // The sum takes in each return value, the no-bit marker included. It has no meaning of its
        // own; it makes the calls count as used.
        for (float x : samples)
            bits += gmskDemod_sample(demod, x);
        benchmark::DoNotOptimize(bits);
    }
    setCounters(state, clock, static_cast<double>(samples.size()), 1.0 / SAMPLE_RATE,
                "ns_per_sample");
    gmskDemod_destroy(demod);
}
BENCHMARK(BM_GmskDemodulate);

void BM_Downsample24kTo8k(benchmark::State &state) {
    // The converter gets a pointer DOWNSAMPLE_HISTORY samples into the vector, which leaves older
    // input in front of the block. The 480 new samples become 160, three to one.
    std::vector<float> in(DOWNSAMPLE_HISTORY + 480);
    std::vector<float> out(160);
    // A repeatable pattern from -0.5 to just under 0.5: i = 1 gives 37/101 - 0.5 = -0.134. It
    // repeats after 101 samples.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
    const LoopClock clock;
    for (auto _ : state) {
        downsample24kTo8k(out.data(), in.data() + DOWNSAMPLE_HISTORY, 160);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Per 24 kHz input sample.
    setCounters(state, clock, 480.0, 1.0 / SAMPLE_RATE, "ns_per_sample");
}
BENCHMARK(BM_Downsample24kTo8k);

void BM_Upsample8kTo24k(benchmark::State &state) {
    // The reverse ratio: 160 samples after the history become 480.
    std::vector<float> in(UPSAMPLE_HISTORY + 160);
    std::vector<float> out(480);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
    const LoopClock clock;
    for (auto _ : state) {
        upsample8kTo24k(out.data(), in.data() + UPSAMPLE_HISTORY, 160);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Per 24 kHz output sample.
    setCounters(state, clock, 480.0, 1.0 / SAMPLE_RATE, "ns_per_sample");
}
BENCHMARK(BM_Upsample8kTo24k);

// A realistic coded header: valid, with a few channel bit errors to correct.
void codedHeader(uint8_t *coded, uint8_t *header) {
    DStarStationFields f;
    dstar_normalizeStation("N0CALL", "ID51", "CQCQCQ", "N0CALL B", "N0CALL G", "", &f);
    dstar_layoutHeader(&f, header);
    // Sealed in place: the same buffer is input and output.
    dstar_sealHeader(header, header);
    dstar_encodeHeader(header, coded);
    // The upper part of the index picks the byte and the low three bits the position in it: bit
    // 100 is byte 12, mask 0x10. XOR makes each an error whatever the bit was. The indexes must
    // stay below the 660 coded bits.
    for (size_t bit : {7u, 100u, 333u, 512u, 640u})
        coded[bit >> 3] = static_cast<uint8_t>(coded[bit >> 3] ^ (1u << (bit & 7)));
}

void BM_HeaderDecode(benchmark::State &state) {
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t header[DSTAR_HEADER_BYTES];
    codedHeader(coded, header);
    uint8_t out[DSTAR_HEADER_BYTES];
    int failures = 0;
    const LoopClock clock;
    for (auto _ : state) {
        failures += dstar_decodeHeader(coded, out) != 0;
        benchmark::DoNotOptimize(out);
    }
    // One failed decode marks the run as an error, since the time only means something if the
    // flipped bits were corrected.
    if (failures)
        state.SkipWithError("decode failed");
    setCounters(state, clock, 1.0, HEADER_SECONDS, "ns_per_header");
}
BENCHMARK(BM_HeaderDecode);

void BM_HeaderEncode(benchmark::State &state) {
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t header[DSTAR_HEADER_BYTES];
    // Only the header is wanted here; the first encode overwrites the coded bytes and their
    // flipped bits.
    codedHeader(coded, header);
    const LoopClock clock;
    for (auto _ : state) {
        dstar_encodeHeader(header, coded);
        benchmark::DoNotOptimize(coded);
    }
    setCounters(state, clock, 1.0, HEADER_SECONDS, "ns_per_header");
}
BENCHMARK(BM_HeaderEncode);

void BM_BuildHeaderBits(benchmark::State &state) {
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t header[DSTAR_HEADER_BYTES];
    codedHeader(coded, header);
    std::vector<uint8_t> stream(5475);
    size_t length = 0;
    const LoopClock clock;
    for (auto _ : state) {
        // Builds more than the coded header, so real time here is 1875 / 4800 = 0.39 s instead of
        // 137.5 ms.
        dstar_buildHeaderBits(header, 1200, stream.data(), stream.size(), &length);
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    // 1875 bits on air at 4800 bit/s.
    setCounters(state, clock, 1.0, 1875.0 / 4800.0, "ns_per_header");
}
BENCHMARK(BM_BuildHeaderBits);

} // namespace

BENCHMARK_MAIN();
