// Stream output: descriptors of float pairs become VITA-49 audio packets sent from the listener
// socket to the radio's port 4991.
//
// The destination is one 64-bit atomic word (address, port, valid bit), so the scheduler reads
// either no destination or a whole one. The packet counters belong to the scheduler thread; a new
// vitaOutput_init asks for them to be cleared through an atomic generation number, which the
// scheduler compares before each packet and honours itself.
#include "waveform/stream/vita_output.h"

#include <atomic>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/platform/net.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/stream_listener.h"
#include "waveform/stream/vita_format.h"

namespace {

#define VITA_OUTPUT_PORT 4991
#define DESTINATION_VALID (1ull << 48)

// Bits 0-31 address (host order), 32-47 port, bit 48 valid.
std::atomic<uint64_t> g_destination{0};
std::atomic<uint32_t> g_counterGeneration{0};

// Scheduler thread only.
OutputPacketCounters g_counters = {};
uint32_t g_countersSeen = 0;
uint8_t g_packet[VITA_HEADER_BYTES + VITA_OUTPUT_MAX_SAMPLES * VITA_SAMPLE_BYTES];

std::atomic<uint64_t> g_refusals{0};

uint64_t packDestination(PlatIPv4 address, uint16_t port, bool valid) {
    return address | (static_cast<uint64_t>(port) << 32) | (valid ? DESTINATION_VALID : 0);
}

bool refuse(const char *what, uint32_t value) {
    if (rateLimit_every100(g_refusals.fetch_add(1, std::memory_order_relaxed) + 1))
        logPrintf(ANSI_RED "%s%u" ANSI_RESET "\n", what, value);
    return false;
}

} // namespace

void vitaOutput_init(const char *radioAddress) {
    logPrintf(ANSI_GREEN "Initializing VITA-49 output engine on listener socket..." ANSI_RESET
                         "\n");
    g_counterGeneration.fetch_add(1, std::memory_order_release);
    if (!radioAddress) {
        logPrintf(ANSI_RED "NULL IP Supplied!!" ANSI_RESET "\n");
        tc_stop();
    }
    const uint64_t previous = g_destination.load(std::memory_order_acquire);
    PlatIPv4 address = static_cast<PlatIPv4>(previous);
    bool valid = (previous & DESTINATION_VALID) != 0;
    PlatIPv4 parsed = 0;
    if (plat_parseIPv4(radioAddress, &parsed)) {
        address = parsed;
        valid = true;
    } else {
        logPrintf(ANSI_RED "Could not convert local addr to binary" ANSI_RESET "\n");
    }
    g_destination.store(packDestination(address, VITA_OUTPUT_PORT, valid),
                        std::memory_order_release);
    logPrintf("Vita Output Init - ip = '%s' port = %d\n", radioAddress, VITA_OUTPUT_PORT);
}

bool vitaOutput_send(BufferDescriptor *descriptor) {
    if (!descriptor) {
        logPrintf(ANSI_RED "buf_desc_out is NULL" ANSI_RESET "\n");
        return false;
    }
    if (!descriptor->buf_ptr) {
        logPrintf(ANSI_RED "buf_desc_out->buf_ptr is NULL" ANSI_RESET "\n");
        return false;
    }
    const uint32_t pairs = descriptor->num_samples;
    if (pairs == 0)
        return true;
    if (descriptor->sample_size != VITA_SAMPLE_BYTES)
        return refuse("buf_desc_out is not audio: sample size ", descriptor->sample_size);
    if (pairs > VITA_OUTPUT_MAX_SAMPLES)
        return refuse("buf_desc_out has too many samples for one packet: ", pairs);
    const uint64_t destination = g_destination.load(std::memory_order_acquire);
    if (!(destination & DESTINATION_VALID)) {
        if (rateLimit_every100(g_refusals.fetch_add(1, std::memory_order_relaxed) + 1))
            logPrintf("VITA output unavailable: no destination set\n");
        return false;
    }

    const uint32_t generation = g_counterGeneration.load(std::memory_order_acquire);
    if (generation != g_countersSeen) {
        outputCounters_clear(&g_counters);
        g_countersSeen = generation;
    }
    vita_swapWordsToNetwork(descriptor->buf_ptr, static_cast<size_t>(pairs) * 2);
    const uint32_t count = outputCounters_next(&g_counters, descriptor->stream_id);
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    plat_systemTime(&seconds, &microseconds);
    vita_buildHeader(g_packet, pairs, count, descriptor->stream_id, seconds, microseconds);
    const size_t payload = static_cast<size_t>(pairs) * VITA_SAMPLE_BYTES;
    memcpy(g_packet + VITA_HEADER_BYTES, descriptor->buf_ptr, payload);
    return hal_listenerSend(g_packet, VITA_HEADER_BYTES + payload,
                            static_cast<PlatIPv4>(destination),
                            static_cast<uint16_t>(destination >> 32));
}
