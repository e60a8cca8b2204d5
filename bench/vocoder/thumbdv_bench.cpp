// ThumbDV device manager benchmarks against thumbdv-emu (started here, no fault options).
//
// Latency: from the request call to the moment the reply is taken (the taker polls every 100 us,
// so figures include up to 0.1 ms of polling). CPU: the process CPU time minus this thread's own,
// i.e. the manager's read and device threads (the emulator is another process); this thread's
// CPU (the engine's side: writing requests, taking results) is reported separately.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "tests/support/emu_process.h"
#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

using Clock = std::chrono::steady_clock;

SerialPort *g_handle = nullptr;
EmuProcess *g_emu = nullptr;

void setVocoder(SerialPort *handle) {
    g_handle = handle;
}
void discard(const char *, size_t, void *) {}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct CpuMark {
    double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double self = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
};

// Manager-thread and own CPU since `mark`, in seconds.
void cpuSince(const CpuMark &mark, double *manager, double *self) {
    double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - mark.process;
    *self = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mark.self;
    *manager = process - *self;
}

bool startManager() {
    if (g_handle)
        return true;
    g_emu = new EmuProcess;
    if (!g_emu->start({})) {
        fprintf(stderr, "thumbdv-emu did not start: %s\n", g_emu->error().c_str());
        return false;
    }
    plat_envSet("CORVANE_DV_THUMBDV_SERIAL", g_emu->ptyPath().c_str());
    log_setSink(discard, nullptr); // the encoded list announces every reply
    thumbDV_start(setVocoder);
    return g_handle != nullptr;
}

std::vector<int16_t> tone() {
    std::vector<int16_t> s(160);
    for (int i = 0; i < 160; i++)
        s[i] = static_cast<int16_t>((i % 20 < 10) ? 3000 : -3000);
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[i];
}

// One encode and one decode, then waits for both replies; adds their latencies in microseconds.
bool roundTrip(const std::vector<int16_t> &speech, uint64_t tag, std::vector<double> *encodeUs,
               std::vector<double> *decodeUs) {
    static uint8_t ambe[9] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    Clock::time_point sent = Clock::now();
    if (!thumbDV_encode(g_handle, speech.data(), 160, tag) || !thumbDV_decode(g_handle, ambe, 9))
        return false;
    bool haveEncoded = false, haveDecoded = false;
    Clock::time_point giveUp = sent + std::chrono::seconds(2);
    while ((!haveEncoded || !haveDecoded) && Clock::now() < giveUp) {
        uint8_t out[9];
        uint64_t got = 0;
        int16_t pcm[160];
        if (!haveEncoded && thumbDV_takeEncoded(out, sizeof out, &got) > 0) {
            haveEncoded = got == tag;
            encodeUs->push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        if (!haveDecoded && thumbDV_takeDecoded(pcm) > 0) {
            haveDecoded = true;
            decodeUs->push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return haveEncoded && haveDecoded;
}

void report(benchmark::State &state, const std::vector<double> &enc, const std::vector<double> &dec,
            double managerCpu, double selfCpu, double frames) {
    state.counters["enc_median_us"] = percentile(enc, 0.5);
    state.counters["enc_p99_us"] = percentile(enc, 0.99);
    state.counters["dec_median_us"] = percentile(dec, 0.5);
    state.counters["dec_p99_us"] = percentile(dec, 0.99);
    state.counters["manager_cpu_us_per_frame"] = managerCpu * 1e6 / frames;
    state.counters["caller_cpu_us_per_frame"] = selfCpu * 1e6 / frames;
}

// The real load: one encode and one decode every 20 ms.
void BM_RealLoad20ms(benchmark::State &state) {
    if (!startManager()) {
        state.SkipWithError("no emulator");
        return;
    }
    std::vector<int16_t> speech = tone();
    std::vector<double> enc, dec;
    uint64_t tag = 0;
    CpuMark mark;
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        next += std::chrono::milliseconds(20);
        if (!roundTrip(speech, tag++, &enc, &dec)) {
            state.SkipWithError("reply missing");
            return;
        }
        std::this_thread::sleep_until(next);
    }
    double manager, self;
    cpuSince(mark, &manager, &self);
    report(state, enc, dec, manager, self, static_cast<double>(state.iterations()));
    // Manager CPU as a share of one core over the wall time (20 ms per frame).
    state.counters["manager_cpu_percent"] = manager * 100.0 / (state.iterations() * 0.020);
}
BENCHMARK(BM_RealLoad20ms)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Flat out: the next frame as soon as the previous replies are in.
void BM_BackToBack(benchmark::State &state) {
    if (!startManager()) {
        state.SkipWithError("no emulator");
        return;
    }
    std::vector<int16_t> speech = tone();
    std::vector<double> enc, dec;
    uint64_t tag = 1u << 20;
    CpuMark mark;
    for (auto _ : state) {
        if (!roundTrip(speech, tag++, &enc, &dec)) {
            state.SkipWithError("reply missing");
            return;
        }
    }
    double manager, self;
    cpuSince(mark, &manager, &self);
    report(state, enc, dec, manager, self, static_cast<double>(state.iterations()));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackToBack)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No requests: what the read and device threads cost while idle (no busy waiting).
void BM_Idle(benchmark::State &state) {
    if (!startManager()) {
        state.SkipWithError("no emulator");
        return;
    }
    CpuMark mark;
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double manager, self;
    cpuSince(mark, &manager, &self);
    state.counters["manager_cpu_percent"] = manager * 100.0 / (state.iterations() * 0.100);
}
BENCHMARK(BM_Idle)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
