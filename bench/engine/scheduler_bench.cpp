// Scheduler work per packet: one scheduler pass with one packet queued (or, in the drain, one
// synthetic packet), timed on the monotonic clock, for receive idle (noise), receive in an over,
// transmit keyed and transmit drain. Reports p50, p99 and max in microseconds against the 5333 us
// packet period, and heap allocations per packet inside the pass (the synthetic packets' own
// descriptors aside). The vocoder, output, registration and clock are fakes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/air_samples.h"
#include "bench/support/engine_stand_ins.h"
#include "waveform/common/log.h"
#include "waveform/dstar/patterns.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/scheduler.h"
#include "waveform/platform/thread.h"

// Heap allocations made while counting is on (glibc's own allocator underneath).
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
static bool g_counting = false;
static uint64_t g_allocations = 0;
extern "C" void *malloc(size_t size) {
    if (g_counting)
        ++g_allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
    if (g_counting)
        ++g_allocations;
    return __libc_calloc(n, size);
}

namespace {

uint64_t g_now = 1000000000ull;
std::vector<uint64_t> g_encoded; // tags waiting
uint32_t g_decoded = 0;

bool encode(SerialPort *, const int16_t *, uint32_t, uint64_t tag) {
    if (g_encoded.size() < 256)
        g_encoded.push_back(tag);
    return true;
}
bool decode(SerialPort *, const uint8_t *, size_t) {
    ++g_decoded;
    return true;
}
size_t takeEncoded(uint8_t *out, size_t, uint64_t *tag) {
    if (g_encoded.empty())
        return 0;
    *tag = g_encoded.front();
    g_encoded.erase(g_encoded.begin());
    std::memcpy(out, DSTAR_NULL_AMBE, 9);
    return 9;
}
uint32_t takeDecoded(int16_t *out) {
    if (!g_decoded)
        return 0;
    --g_decoded;
    for (int i = 0; i < 160; ++i)
        out[i] = static_cast<int16_t>(i * 100);
    return 160;
}
uint32_t outstanding() {
    return static_cast<uint32_t>(g_encoded.size());
}
void flush() {
    g_encoded.clear();
    g_decoded = 0;
}
uint64_t now() {
    return g_now;
}
void quiet(const char *, size_t, void *) {}

// Gap fill, late entry and realignment on; a vocoder that answers every encode at once and every
// decode with a ramp.
void setUp() {
    const EngineConfig config = standInEngine_config(7);
    EnginePorts p = standInEngine_ports();
    p.encode = encode;
    p.decode = decode;
    p.takeEncoded = takeEncoded;
    p.takeDecoded = takeDecoded;
    p.outstanding = outstanding;
    p.flushVocoder = flush;
    p.monotonicNs = now;
    log_setSink(quiet, nullptr);
    standInEngine_setUp(&config, &p);
    g_encoded.clear();
    g_decoded = 0;
}

const std::vector<float> &transmission() {
    static const std::vector<float> samples = airSamples_transmission({
        .mycall = "N0CALL",
        .suffix = "BNCH",
        .rpt1 = "N0RPT  B",
        .rpt2 = "N0RPT  G",
        .message = "bench",
        .frames = 50 * 30,
    });
    return samples;
}

struct Figures {
    std::vector<uint64_t> ns;
    uint64_t allocations = 0;
    uint64_t descriptorAllocations = 0;
};

// Queues the packet (network order, as from the listener) and times one scheduler pass.
void timedPass(Figures &f, BufferDescriptor *d, bool synthetic) {
    if (d) {
        bufferDescriptor_byteSwap32(d);
        dstarEngine_enqueuePacket(d);
    }
    g_now += 5333334;
    g_allocations = 0;
    g_counting = true;
    const uint64_t start = plat_monotonicNs();
    scheduler_pass();
    const uint64_t spent = plat_monotonicNs() - start;
    g_counting = false;
    f.ns.push_back(spent);
    f.allocations += g_allocations;
    if (synthetic)
        f.descriptorAllocations += 2;
}

BufferDescriptor *packet(uint32_t stream, const float *left, uint32_t count) {
    static uint32_t vitaCount = 0;
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    d->stream_id = stream;
    d->vita_header = 0x18D00107u;
    d->vita_packet_count = vitaCount++ & 15;
    d->arrival_monotonic_ns = g_now;
    float *pairs = static_cast<float *>(d->buf_ptr);
    for (uint32_t i = 0; i < count; ++i)
        pairs[2 * i] = pairs[2 * i + 1] = left[i];
    return d;
}

void report(benchmark::State &state, Figures &f) {
    std::sort(f.ns.begin(), f.ns.end());
    if (f.ns.empty())
        return;
    state.counters["packets"] = static_cast<double>(f.ns.size());
    state.counters["p50_us"] = f.ns[f.ns.size() / 2] / 1000.0;
    state.counters["p99_us"] = f.ns[f.ns.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = f.ns.back() / 1000.0;
    state.counters["x_realtime_p50"] = 5333.3 / (f.ns[f.ns.size() / 2] / 1000.0);
    state.counters["allocs_per_packet"] =
        static_cast<double>(f.allocations - f.descriptorAllocations) / f.ns.size();
}

void BM_RxIdle(benchmark::State &state) {
    setUp();
    Figures f;
    uint64_t s = 99;
    float noise[128];
    for (auto _ : state) {
        for (int p = 0; p < 1000; ++p) {
            for (float &x : noise) {
                s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                x = static_cast<float>(static_cast<int64_t>(s >> 40) - (1 << 23)) / (1 << 24);
            }
            timedPass(f, packet(STAND_IN_RX_STREAM, noise, 128), false);
        }
    }
    report(state, f);
}

void BM_RxOver(benchmark::State &state) {
    setUp();
    Figures f;
    const std::vector<float> &air = transmission();
    for (auto _ : state) {
        for (size_t p = 0; (p + 1) * 128 <= air.size(); ++p)
            timedPass(f, packet(STAND_IN_RX_STREAM, &air[p * 128], 128), false);
    }
    report(state, f);
}

// One transmission: `keyed` microphone packets timed into `keyedFigures`, then the drain's
// synthetic packets timed into `drainFigures`.
void transmitOnce(Figures &keyedFigures, Figures &drainFigures, int keyed) {
    dstarEngine_transmitStart();
    float tone[128];
    for (int p = 0; p < keyed; ++p) {
        for (int i = 0; i < 128; ++i)
            tone[i] = 0.3f * std::sin(static_cast<float>(p * 128 + i) * 0.05f);
        timedPass(keyedFigures, packet(STAND_IN_TX_STREAM, tone, 128), false);
    }
    dstarEngine_transmitUnkey();
    for (int i = 0; i < 2000 && txPhase_active(&g_engine.phase); ++i)
        timedPass(drainFigures, nullptr, true);
}

void BM_TxKeyed(benchmark::State &state) {
    setUp();
    Figures keyed, drain;
    for (auto _ : state)
        transmitOnce(keyed, drain, 1000);
    report(state, keyed);
}

void BM_TxDrain(benchmark::State &state) {
    setUp();
    Figures keyed, drain;
    for (auto _ : state)
        transmitOnce(keyed, drain, 300);
    report(state, drain);
}

} // namespace

BENCHMARK(BM_RxIdle)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RxOver)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TxKeyed)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TxDrain)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
