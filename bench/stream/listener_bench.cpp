// Stream listener benchmark: per received packet, validation, the copy into a descriptor,
// continuity, the hand-over through the WaveformQueue, the pop and the destroy; once in process
// (_hal_ListenerParsePacket) and once end to end through a loopback UDP socket and the listener
// thread. Reports ns per packet, the multiple of the real rate (two streams of 187.5 packets per
// second) and the heap allocations per packet (malloc family, counted by interposing glibc's).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "waveform/engine/engine.h"
#include "waveform/platform/net.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/registration.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/stream_listener.h"
#include "waveform/stream/vita_format.h"
#include "waveform/stream/waveform_queue.h"

// ---- Allocation count ----
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
void countOne() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void *malloc(size_t size) {
    countOne();
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    countOne();
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *pointer, size_t size) {
    countOne();
    return __libc_realloc(pointer, size);
}

// ---- The engine side: the real queue, a semaphore woken on empty -> non-empty ----
namespace {
const uint32_t kRxIn = 0x84000001;
const double kRealPacketsPerSecond = 2 * 187.5;
WaveformQueue g_queue;
PlatSemaphore *g_wake = nullptr;
} // namespace

void dstarEngine_enqueuePacket(BufferDescriptor *descriptor) {
    if (waveformQueue_push(&g_queue, descriptor, nullptr) && g_wake)
        plat_semaphoreRelease(g_wake);
}
int streamKindOf(uint32_t streamId) {
    return streamId == kRxIn ? STREAM_KIND_RX : STREAM_KIND_NONE;
}
StreamIds registeredStreamIds() {
    return StreamIds{0, kRxIn, 0, 0, true};
}
[[noreturn]] void tc_stopWithReason(const char *) {
    abort();
}
[[noreturn]] void tc_stop() {
    abort();
}

namespace {

std::vector<uint8_t> audioPacket() {
    std::vector<uint8_t> bytes(VITA_AUDIO_PACKET_BYTES);
    const uint32_t words[7] = {
        0x18600107, kRxIn, VITA_CLASS_OUI_WORD, VITA_CLASS_CODE_WORD, 1700000000, 0, 0};
    for (size_t i = 0; i < 7; i++)
        vita_writeBe32(&bytes[i * 4], words[i]);
    for (size_t i = 0; i < 256; i++)
        vita_writeBe32(&bytes[28 + i * 4], 0x3E800000u + static_cast<uint32_t>(i)); // ~0.25
    return bytes;
}

// The packet count advances by one per packet, so the continuity check stays silent.
void setCount(std::vector<uint8_t> &packet, uint32_t count) {
    packet[1] = static_cast<uint8_t>((packet[1] & 0xF0) | (count & 0xF));
}

void setCounters(benchmark::State &state, double seconds, uint64_t allocations) {
    const double packets = static_cast<double>(state.iterations());
    state.counters["ns_per_packet"] = seconds * 1e9 / packets;
    state.counters["x_realtime"] = packets / kRealPacketsPerSecond / seconds;
    state.counters["allocs_per_packet"] = static_cast<double>(allocations) / packets;
}

void BM_ListenerPacketInProcess(benchmark::State &state) {
    waveformQueue_init(&g_queue, WAVEFORM_QUEUE_LIMIT);
    std::vector<uint8_t> packet = audioPacket();
    uint32_t count = 0;
    setCount(packet, count);
    _hal_ListenerParsePacket(packet.data(), packet.size()); // the stream's first packet
    BufferDescriptor *first = waveformQueue_pop(&g_queue);
    bufferDescriptor_destroy(&first);

    g_allocations = 0;
    g_counting = true;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        setCount(packet, ++count);
        _hal_ListenerParsePacket(packet.data(), packet.size());
        BufferDescriptor *d = waveformQueue_pop(&g_queue);
        benchmark::DoNotOptimize(d);
        bufferDescriptor_destroy(&d);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_counting = false;
    setCounters(state, seconds, g_allocations.load());
    waveformQueue_destroy(&g_queue);
}
BENCHMARK(BM_ListenerPacketInProcess);

void BM_AcceptanceOnly(benchmark::State &state) {
    std::vector<uint8_t> packet = audioPacket();
    const VitaInputStreams streams = {kRxIn, 0x84000002, true};
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vita_acceptDatagram(packet.data(), packet.size(), vita_matchInputStreams, &streams));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setCounters(state, seconds, 0);
}
BENCHMARK(BM_AcceptanceOnly);

// One packet at a time through a loopback socket: send, the listener thread receives, validates
// and queues it, this thread wakes on the semaphore, pops and destroys it. Allocations counted
// cover both threads.
void BM_ListenerPacketOverLoopback(benchmark::State &state) {
    waveformQueue_init(&g_queue, WAVEFORM_QUEUE_LIMIT);
    g_wake = plat_semaphoreCreate(0);
    const PlatIPv4 radio = 0x7F000015; // 127.0.0.21
    PlatUdp *sender = plat_udpBind(radio, 0, nullptr);
    if (!g_wake || !sender || !hal_listenerInit("127.0.0.21")) {
        state.SkipWithError("loopback listener could not be set up");
        return;
    }
    std::vector<uint8_t> packet = audioPacket();
    uint32_t count = 0;
    auto roundTrip = [&] {
        setCount(packet, count++);
        plat_udpSendTo(sender, packet.data(), packet.size(), radio, hal_listenerPort(), nullptr);
        BufferDescriptor *d = nullptr;
        while (!(d = waveformQueue_pop(&g_queue)))
            plat_semaphoreWait(g_wake, 1000);
        bufferDescriptor_destroy(&d);
    };
    roundTrip(); // the stream's first packet prints its line outside the measurement
    g_allocations = 0;
    g_counting = true;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        roundTrip();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_counting = false;
    setCounters(state, seconds, g_allocations.load());
    hal_listenerShutdown();
    plat_udpClose(&sender);
    plat_semaphoreDestroy(&g_wake);
    waveformQueue_destroy(&g_queue);
}
BENCHMARK(BM_ListenerPacketOverLoopback)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
