// Stream listener: the UDP socket for VITA-49 audio, its receive thread and the packet hand-over.
//
// The socket pointer is read by senders (scheduler thread) and replaced only by hal_listenerInit
// and hal_listenerShutdown, both under g_socketLock; the listener thread is handed its socket when
// it starts and the socket is closed only after that thread has been joined. The source filter,
// the timing flag and the statistics are written before the thread starts and then belong to it.
#include "waveform/stream/stream_listener.h"

#include <atomic>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/env.h"
#include "waveform/common/log.h"
#include "waveform/common/rate_limit.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/net.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/registration.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/stream_listener_recovery.h"
#include "waveform/stream/stream_order.h"
#include "waveform/stream/vita_format.h"

namespace {

#define RECEIVE_BUFFER_BYTES 1514 // one Ethernet frame
#define WAIT_TIMEOUT_MS 1000
#define PAUSE_STEP_MS 100 // pauses are cut into steps that watch the stop flag

// The source filter, packed for atomic reads by the listener thread: bits 0-31 the address (host
// order), bit 32 valid. Set at initialisation and moved to the command connection's address.
#define FILTER_VALID (1ull << 32)
std::atomic<uint64_t> g_filter{0};

enum ListenerRecvStatus {
    LISTENER_RECV_NOTHING,     // timed out, or a datagram from another host
    LISTENER_RECV_DATAGRAM,    // a datagram from the radio (possibly empty)
    LISTENER_RECV_WAIT_FAILED, // select failed
    LISTENER_RECV_FAILED,      // recvfrom failed
};

struct ListenerRecvResult {
    ListenerRecvStatus status;
    long length;
    NetFailure failure;
};

PlatOnce g_lockOnce = PLAT_ONCE_INIT;
PlatLock *g_socketLock = nullptr;
PlatUdp *g_socket = nullptr;    // guarded by g_socketLock
PlatThread *g_thread = nullptr; // main thread only (init, shutdown)
std::atomic<uint16_t> g_port{0};
std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_rejected{0};

// Listener thread after start.
bool g_vitaTiming = false;
StreamOrderTable g_order = {};
// Gap, duplicate and reorder lines so far (since the listener started): a burst of reordered
// packets prints the first five and every 100th of each kind, with its count, not one line per
// packet.
uint64_t g_gapLines = 0;
uint64_t g_duplicateLines = 0;
uint64_t g_reorderLines = 0;
// The listener thread's priority as granted, written by it before it releases g_grantedReady.
char g_granted[64];
PlatSemaphore *g_grantedReady = nullptr;
constexpr uint32_t GRANTED_WAIT_MS = 2000;
VitaTimingStats g_timing = {};
uint64_t g_waitFailures = 0;
uint64_t g_recvFailures = 0;

// Any thread.
std::atomic<uint64_t> g_allocationFailures{0};
std::atomic<uint64_t> g_unavailableSends{0};
std::atomic<uint64_t> g_failedSends{0};

void createSocketLock() {
    g_socketLock = plat_lockCreate();
}

// Replaces the published socket; returns the one it replaced.
PlatUdp *publishSocket(PlatUdp *socket) {
    plat_lockAcquire(g_socketLock);
    PlatUdp *previous = g_socket;
    g_socket = socket;
    plat_lockRelease(g_socketLock);
    return previous;
}

// Frees the packets still held for reordering (the listener thread has ended).
void dropHeldPackets() {
    for (StreamOrderEntry &entry : g_order.entries) {
        if (entry.used && entry.holding) {
            auto *d = static_cast<BufferDescriptor *>(entry.held.item);
            bufferDescriptor_destroy(&d);
            entry.holding = false;
        }
    }
}

void stopListener() {
    g_stop.store(true, std::memory_order_release);
    plat_threadJoin(&g_thread);
    dropHeldPackets();
    g_port.store(0, std::memory_order_release);
    PlatUdp *previous = publishSocket(nullptr);
    plat_udpClose(&previous);
}

bool matchRegisteredInput(uint32_t streamId, const void *) {
    return streamKindOf(streamId) != STREAM_KIND_NONE;
}

void printLine(const char *line) {
    if (line[0])
        logPrintf("%s", line);
}

// Other lines always; gap, duplicate and reorder lines rate-limited, their count appended.
void printOrderLine(const char *line) {
    uint64_t *count = strstr(line, " vita_input_gap ")         ? &g_gapLines
                      : strstr(line, " vita_input_duplicate ") ? &g_duplicateLines
                      : strstr(line, " vita_input_reordered ") ? &g_reorderLines
                                                               : nullptr;
    if (!count) {
        printLine(line);
        return;
    }
    *count += 1;
    const size_t length = strlen(line);
    if (!rateLimit_every100(*count) || length == 0)
        return;
    logPrintf("%.*s lines=%llu\n", static_cast<int>(length - 1), line,
              static_cast<unsigned long long>(*count));
}

ListenerRecvResult _hal_ListenerRecv(PlatUdp *socket, uint8_t *buffer, size_t capacity,
                                     uint32_t timeoutMs) {
    ListenerRecvResult result = {LISTENER_RECV_NOTHING, 0, NET_FAILURE_OTHER};
    int ready = plat_udpWaitReadable(socket, timeoutMs, &result.failure);
    if (ready < 0) {
        if (result.failure != NET_FAILURE_INTERRUPTED && rateLimit_every100(++g_waitFailures))
            logPrintf("_hal_ListenerRecv: select failed errno=%08X\n",
                      static_cast<unsigned>(netFailure_errno(result.failure)));
        result.status = LISTENER_RECV_WAIT_FAILED;
        return result;
    }
    if (ready == 0)
        return result;
    PlatIPv4 source = 0;
    long length = plat_udpRecvFrom(socket, buffer, capacity, &source, nullptr, &result.failure);
    if (length < 0) {
        if (rateLimit_every100(++g_recvFailures))
            logPrintf("_hal_ListenerRecv: recvfrom returned -1  errno=%08X\n",
                      static_cast<unsigned>(netFailure_errno(result.failure)));
        result.status = LISTENER_RECV_FAILED;
        result.length = -1;
        return result;
    }
    const uint64_t filter = g_filter.load(std::memory_order_acquire);
    if (!(filter & FILTER_VALID) || source != static_cast<PlatIPv4>(filter)) {
        uint64_t count = g_rejected.fetch_add(1, std::memory_order_relaxed) + 1;
        if (rateLimit_firstAndEvery(count, 1000))
            logPrintf("CORVANE_DV_DIAG rejected_udp_source ip=0x%08X count=%llu\n", source,
                      static_cast<unsigned long long>(count));
        return result;
    }
    result.status = LISTENER_RECV_DATAGRAM;
    result.length = length;
    return result;
}

void pauseUnlessStopped(uint32_t ms) {
    while (ms > 0 && !g_stop.load(std::memory_order_acquire)) {
        uint32_t step = ms < PAUSE_STEP_MS ? ms : PAUSE_STEP_MS;
        plat_sleepMs(step);
        ms -= step;
    }
}

ListenerStepOutcome stepOutcome(ListenerRecvStatus status) {
    switch (status) {
    case LISTENER_RECV_WAIT_FAILED:
        return LISTENER_STEP_WAIT_FAILED;
    case LISTENER_RECV_FAILED:
        return LISTENER_STEP_RECV_FAILED;
    default:
        return LISTENER_STEP_OK;
    }
}

// Prints the outcome's lines and hands its packets to the engine in order; late ones are dropped
// (their place has been filled already).
void deliver(const StreamOrderOutcome &outcome) {
    for (size_t i = 0; i < outcome.lineCount; i++)
        printOrderLine(outcome.lines[i]);
    for (size_t i = 0; i < outcome.releaseCount; i++) {
        auto *d = static_cast<BufferDescriptor *>(outcome.releases[i].item);
        if (outcome.releases[i].kind == STREAM_ORDER_LATE) {
            bufferDescriptor_destroy(&d);
            continue;
        }
        d->missing_packets = outcome.releases[i].missing;
        d->repeated = outcome.releases[i].kind == STREAM_ORDER_DUPLICATE;
        dstarEngine_enqueuePacket(d);
    }
}

// Releases every held packet whose hold has run out.
void expireHolds() {
    if (streamOrder_nextDeadlineNs(&g_order) == 0)
        return;
    StreamOrderOutcome outcome;
    do {
        streamOrder_expire(&g_order, plat_monotonicNs(), &outcome);
        deliver(outcome);
    } while (outcome.releaseCount > 0);
}

// How long to wait for the next datagram: at most until a held packet must go out.
uint32_t waitTimeoutMs() {
    const uint64_t deadline = streamOrder_nextDeadlineNs(&g_order);
    if (deadline == 0)
        return WAIT_TIMEOUT_MS;
    const uint64_t now = plat_monotonicNs();
    if (deadline <= now)
        return 0;
    const uint64_t ms = (deadline - now + 999999) / 1000000;
    return ms < WAIT_TIMEOUT_MS ? static_cast<uint32_t>(ms) : WAIT_TIMEOUT_MS;
}

// Thread body. Empty datagrams are valid UDP and carry nothing: they are skipped.
void _hal_ListenerLoop(void *argument) {
    auto *socket = static_cast<PlatUdp *>(argument);
    // The listener hands every packet to the scheduler: it runs at the scheduler's priority.
    // Init prints what was granted, so its lines come out whole and in order.
    plat_threadRaisePriority(g_granted, sizeof g_granted);
    plat_semaphoreRelease(g_grantedReady);
    uint8_t buffer[RECEIVE_BUFFER_BYTES];
    ListenerRecovery recovery = {};
    while (!g_stop.load(std::memory_order_acquire)) {
        ListenerRecvResult r = _hal_ListenerRecv(socket, buffer, sizeof buffer, waitTimeoutMs());
        ListenerStepOutcome outcome = stepOutcome(r.status);
        ListenerRecoveryAction action;
        listenerRecovery_step(&recovery, outcome, r.failure,
                              outcome == LISTENER_STEP_OK ? 0 : plat_monotonicNs(), &action);
        if (action.giveUp) {
            logPrintf("_hal_ListenerLoop error: loop stopped\n");
            if (!g_stop.load(std::memory_order_acquire))
                tc_stopWithReason("stream listener socket failed");
            return;
        }
        pauseUnlessStopped(action.pauseMs);
        if (r.status == LISTENER_RECV_DATAGRAM && r.length > 0)
            _hal_ListenerParsePacket(buffer, static_cast<size_t>(r.length));
        expireHolds();
    }
}

} // namespace

bool hal_listenerInit(const char *radioAddress) {
    plat_once(&g_lockOnce, createSocketLock);
    stopListener();
    g_rejected.store(0, std::memory_order_relaxed);
    g_stop.store(false, std::memory_order_release);

    g_filter.store(0, std::memory_order_release);
    PlatIPv4 address = 0;
    if (!radioAddress || !radioAddress[0] || !plat_parseIPv4(radioAddress, &address)) {
        logPrintf("Vita Listener Init: Opening socket...failed! invalid radio IPv4 address '%s'\n",
                  radioAddress ? radioAddress : "");
        return false;
    }
    g_filter.store(FILTER_VALID | address, std::memory_order_release);
    streamOrder_clear(&g_order);
    g_gapLines = 0;
    g_duplicateLines = 0;
    g_reorderLines = 0;
    vitaTiming_clear(&g_timing);
    g_vitaTiming = env_readBool("CORVANE_DSTAR_DIAG_VITA_TIMING", false);

    if (!plat_netStartup()) {
        logPrintf("Vita Listener Init: Opening socket...failed! (socket call returned -1) - errno "
                  "= %d\n",
                  netFailure_errno(plat_netLastFailure()));
        return false;
    }
    NetFailure failure = NET_FAILURE_OTHER;
    PlatUdp *socket = plat_udpBind(0, 0, &failure);
    if (!socket) {
        logPrintf("Vita Listener Init: Opening socket...binding...failed! (bind call returned -1, "
                  "errno=%d)\n",
                  netFailure_errno(failure));
        return false;
    }
    uint16_t port = plat_udpLocalPort(socket);
    if (port == 0) {
        logPrintf("Vita Listener Init: Opening socket...binding...failed! unable to read bound UDP "
                  "port (errno=%d)\n",
                  netFailure_errno(plat_netLastFailure()));
        plat_udpClose(&socket);
        return false;
    }
    publishSocket(socket);
    g_port.store(port, std::memory_order_release);
    logPrintf("Vita Listener Init: Opening socket...binding port=%u\n", port);

    if (!g_grantedReady)
        g_grantedReady = plat_semaphoreCreate(0);
    snprintf(g_granted, sizeof g_granted, "unknown");
    g_thread = plat_threadStart(_hal_ListenerLoop, socket);
    if (!g_thread) {
        logPrintf("Vita Listener Init: failed to start listener thread\n");
        stopListener();
        return false;
    }
    const bool reported = plat_semaphoreWait(g_grantedReady, GRANTED_WAIT_MS) == PLAT_WAIT_SIGNALED;
    logPrintf("CORVANE_DV_DIAG thread_priority thread=listener granted=%s\n",
              reported ? g_granted : "unknown");
    return true;
}

void hal_listenerSetRadioAddress(PlatIPv4 address) {
    g_filter.store(FILTER_VALID | address, std::memory_order_release);
    char text[16];
    plat_formatIPv4(address, text, sizeof text);
    logPrintf("Vita Listener: accepting radio audio from %s, the command connection's address\n",
              text);
}

uint16_t hal_listenerPort() {
    return g_port.load(std::memory_order_acquire);
}

uint64_t hal_listenerRejectedCount() {
    return g_rejected.load(std::memory_order_relaxed);
}

void hal_listenerShutdown() {
    plat_once(&g_lockOnce, createSocketLock);
    stopListener();
}

bool hal_listenerSend(const void *data, size_t length, uint32_t ip, uint16_t port) {
    plat_once(&g_lockOnce, createSocketLock);
    bool ready = false;
    long sent = -1;
    NetFailure failure = NET_FAILURE_OTHER;
    plat_lockAcquire(g_socketLock);
    if (g_socket && data && length > 0) {
        ready = true;
        sent = plat_udpSendTo(g_socket, data, length, ip, port, &failure);
    }
    plat_lockRelease(g_socketLock);

    if (!ready) {
        if (rateLimit_every100(g_unavailableSends.fetch_add(1, std::memory_order_relaxed) + 1))
            logPrintf("VITA output unavailable: listener socket is not ready\n");
        return false;
    }
    if (sent < 0 || static_cast<size_t>(sent) != length) {
        if (rateLimit_every100(g_failedSends.fetch_add(1, std::memory_order_relaxed) + 1))
            logPrintf("Error sending VITA packet from listener socket: sent=%d expected=%u "
                      "errno=%d\n",
                      static_cast<int>(sent), static_cast<unsigned>(length),
                      sent < 0 ? netFailure_errno(failure) : 0);
        return false;
    }
    return true;
}

void _hal_ListenerParsePacket(const uint8_t *data, size_t length) {
    if (vita_acceptDatagram(data, length, matchRegisteredInput, nullptr) != VITA_ACCEPTED)
        return;
    const uint64_t arrival = plat_monotonicNs();
    BufferDescriptor *d = bufferDescriptor_create(VITA_AUDIO_SAMPLES, VITA_SAMPLE_BYTES);
    if (!d) {
        if (rateLimit_every100(g_allocationFailures.fetch_add(1, std::memory_order_relaxed) + 1))
            logPrintf(ANSI_RED "Unable to allocate an incoming waveform buffer" ANSI_RESET "\n");
        return;
    }
    // Accepted means exactly 1052 bytes with the audio header, so the payload is the 128 pairs.
    d->arrival_monotonic_ns = arrival;
    d->timestamp_int = vita_readBe32(data + 16);
    d->timestamp_frac_hi = vita_readBe32(data + 20);
    d->timestamp_frac_lo = vita_readBe32(data + 24);
    const uint32_t header = vita_readBe32(data);
    d->vita_header = header;
    d->vita_packet_count = vita_headerPacketCount(header);

    const uint32_t streamId = vita_readBe32(data + 4);
    const uint64_t fractional =
        (static_cast<uint64_t>(d->timestamp_frac_hi) << 32) | d->timestamp_frac_lo;
    if (g_vitaTiming) {
        char line[VITA_LINE_SIZE];
        vitaTiming_step(&g_timing, streamId, header, d->timestamp_int, fractional, line,
                        sizeof line);
        printLine(line);
    }
    memcpy(d->buf_ptr, data + VITA_HEADER_BYTES, VITA_AUDIO_SAMPLES * VITA_SAMPLE_BYTES);
    d->stream_id = streamId;
    const StreamOrderPacket packet = {d, d->vita_packet_count, d->timestamp_int, fractional};
    StreamOrderOutcome outcome;
    streamOrder_step(&g_order, streamId, &packet, arrival, &outcome);
    deliver(outcome);
}
