// Command connection ("Traffic Cop"): start, receive loop, registration and keepalive threads,
// numbered command writes, and the one orderly stop.
//
// The socket is published once connected and never closed while the process lives: the receive
// loop ends with a shutdown, so a later send on any thread fails cleanly (never on a reused
// descriptor) and the write failure stops the process.
#include "waveform/radio_link/traffic_cop.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/common/alloc.h"
#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/net.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/radio_host.h"
#include "waveform/radio_link/registration.h"
#include "waveform/radio_link/status_processor.h"
#include "waveform/radio_link/traffic_cop_connect.h"
#include "waveform/radio_link/traffic_cop_framing.h"
#include "waveform/radio_link/traffic_cop_responses.h"
#include "waveform/stream/vita_output.h"

namespace {

// Carries commands to the radio and lines back over one TCP socket shared by several threads. The
// receive thread connects, publishes the socket and starts registration, which in turn starts the
// keepalive. Senders number and write under g_writeLock, then, if they want an answer, wait in
// g_pending until the receive thread routes the matching response there. Startup has to create the
// lock and the pending list before it sets g_pendingReady, because senders test that flag before
// touching either. Fatal failures on any of these threads end in tc_stopWithReason, which does not
// return.
#define TC_HOST_SIZE (RADIO_HOST_KEPT_CHARS + 1)
#define TC_LINE_SIZE 1024

char g_host[TC_HOST_SIZE];
char g_connected[64]; // numeric text of the address connected to; before the registration starts
bool g_diagnostics = false; // CORVANE_DV_DIAG_SETUP is exactly "1"; set before threads
std::atomic<PlatTcp *> g_socket{nullptr}; // published once connected
PlatLock *g_writeLock = nullptr;          // numbering and writing, one command at a time
uint32_t g_sequence = 0;                  // under g_writeLock
PendingList g_pending;
// Set with release once g_writeLock and g_pending exist; the acquire loads in tc_sendCommand and
// tc_routeResponse make both visible to the thread that sees true.
std::atomic<bool> g_pendingReady{false};
std::atomic<int> g_receiveStop{0};
std::atomic<int> g_keepaliveStop{0};
std::atomic<const char *> g_stopReason{nullptr}; // nullptr: "unspecified"
std::atomic<int> g_stopping{0};

// Gives callers that lost the race to stop somewhere to stay, since a function marked noreturn
// must not return to them.
[[noreturn]] void parkForever() {
    for (;;)
        plat_sleepMs(1000);
}

// Adapts the socket to the line reader: byte counts, zero included, pass through unchanged, while
// an interrupted or would-block read becomes a retry instead of a lost connection.
long readSocket(void *context, uint8_t *buffer, size_t capacity) {
    NetFailure failure = NET_FAILURE_OTHER;
    long received = plat_tcpRecv(static_cast<PlatTcp *>(context), buffer, capacity, &failure);
    if (received >= 0)
        return received;
    return failure == NET_FAILURE_INTERRUPTED || failure == NET_FAILURE_WOULD_BLOCK
               ? LINE_READ_RETRY
               : LINE_READ_FAILED;
}

void tc_keepaliveThread(void *) {
    plat_sleepMs(2000);
    // Waiting for the answer is possible here because the receive thread stays free to route it.
    if (tc_sendCommand("keepalive enable", true, nullptr) != RESULT_OK)
        tc_stopWithReason("keepalive enable failed");
    while (!g_keepaliveStop.load()) {
        plat_sleepMs(1000);
        // Checked again after the sleep, so a stop requested during that second is not followed by
        // another ping.
        if (g_keepaliveStop.load())
            break;
        tc_sendCommand("ping", false, nullptr);
    }
    logPrintf("Keep thread closing\n");
}

// Runs its steps in order: registration must succeed before the subscription, stream output and
// keepalive begin. It can read g_connected without a lock because tc_connect filled it before this
// thread was started.
void tc_registrationThread(void *) {
    ServiceResult result = registerWaveform();
    if (result != RESULT_OK) {
        logPrintf("** Could not register digital-voice mode (0x%08X) **\n", result);
        tc_stopWithReason("register mode failed");
    }
    tc_sendCommand("sub slice all", false, nullptr);
    vitaOutput_init(g_connected);
    PlatThread *keepalive = plat_threadStart(tc_keepaliveThread, nullptr);
    if (!keepalive)
        tc_stopWithReason("keepalive thread failed");
    plat_threadDetach(&keepalive);
}

void tc_receiveThread(void *) {
    LineAccumulator accumulator;
    if (!lineAccumulator_init(&accumulator))
        tc_stopWithReason("TCP receive buffer allocation failed");
    PlatTcp *socket = tc_connect(g_host, TC_RADIO_PORT, g_connected, sizeof g_connected);
    // Must precede the registration thread, whose first command would otherwise find no socket and
    // get RESULT_CONNECTION_CLOSED.
    g_socket.store(socket, std::memory_order_release);
    PlatThread *registration = plat_threadStart(tc_registrationThread, nullptr);
    if (!registration) {
        logPrintf("** Could not start digital-voice registration thread **\n");
        tc_stopWithReason("registration thread failed");
    }
    plat_threadDetach(&registration);
    const LineSource source = {readSocket, socket, &g_receiveStop};
    // Results other than the three handled below simply lead to another read.
    while (!g_receiveStop.load()) {
        char *line = nullptr;
        ServiceResult result = lineAccumulator_next(&accumulator, &source, &line);
        if (result == RESULT_OK) {
            processStatusLine(line);
            utils_free(line);
        } else if (result == RESULT_TERMINATE) {
            logPrintf("Traffic Cop: terminate requested\n");
            g_receiveStop.store(1);
        } else if (result == RESULT_CONNECTION_CLOSED) {
            logPrintf("Traffic Cop: radio closed TCP API socket\n");
            g_receiveStop.store(1);
        }
    }
    plat_tcpShutdown(socket);
    lineAccumulator_free(&accumulator);
}

// Checks host and port and keeps the host (at most 31 characters); the connection always goes to
// port 4992.
bool tc_setHostname(const char *host, const char *port) {
    if (!host || !port) {
        logPrintf("NULL Hostname - tc_setHostname()\n");
        return false;
    }
    snprintf(g_host, sizeof g_host, "%s", host);
    return true;
}

// Numbers and writes one command; *sequence gets its number.
ServiceResult tc_writeCommand(const char *command, bool wait, uint32_t *sequence) {
    char line[TC_LINE_SIZE];
    // Held from numbering through sending, so lines reach the socket in sequence order and never
    // interleave. A rejected command still uses up its number: after C5, a rejected one takes 6
    // and the next goes out as C7.
    plat_lockAcquire(g_writeLock);
    *sequence = ++g_sequence;
    int length = -1;
    if (command && *command && !strpbrk(command, "\r\n"))
        length = snprintf(line, sizeof line, "C%u|%s\n", *sequence, command);
    // Length stays -1 for a null or empty command or one with a line break, which would split into
    // two protocol lines. snprintf reports the full length needed, so 1024 or more means the text
    // was cut.
    if (length < 0 || length >= TC_LINE_SIZE) {
        logPrintf(ANSI_RED "Traffic Cop: rejected invalid or oversized API command" ANSI_RESET
                           "\n");
        plat_lockRelease(g_writeLock);
        return RESULT_BAD_ARGUMENT;
    }
    if (g_diagnostics)
        logPrintf("CORVANE_DV_DIAG setup_tx sequence=%u command=\"%s\"\n", *sequence, command);
    PlatTcp *socket = g_socket.load(std::memory_order_acquire);
    if (!socket) {
        plat_lockRelease(g_writeLock);
        return RESULT_CONNECTION_CLOSED;
    }
    // The waiter is added before the send, so even an immediate response finds it.
    if (wait && !pendingList_add(&g_pending, *sequence)) {
        plat_lockRelease(g_writeLock);
        return RESULT_NO_MEMORY;
    }
    if (!plat_tcpSend(socket, line, static_cast<size_t>(length), nullptr)) {
        char error[256];
        plat_netLastErrorText(error, sizeof error);
        logPrintf(ANSI_RED "Traffic Cop: error writing to TCP API socket: %s" ANSI_RESET "\n",
                  error);
        // Released first because the stop never returns and other senders would stay blocked on
        // the lock.
        plat_lockRelease(g_writeLock);
        tc_stopWithReason("TCP API write failed");
    }
    plat_lockRelease(g_writeLock);
    return RESULT_OK;
}

} // namespace

// The diagnostics flag is a plain bool, so it has to be set before the receive thread starts.
void tc_startTrafficCop(const char *host, const char *port) {
    std::string diagnostics;
    g_diagnostics = plat_envGet("CORVANE_DV_DIAG_SETUP", diagnostics) && diagnostics == "1";
    g_writeLock = plat_lockCreate();
    if (!g_writeLock || !pendingList_init(&g_pending))
        tc_stopWithReason("Traffic Cop locks could not be created");
    g_pendingReady.store(true, std::memory_order_release);
    logPrintf(ANSI_GREEN "Starting Traffic Cop..." ANSI_RESET "\n");
    if (!tc_setHostname(host, port))
        tc_stopWithReason("NULL Hostname"); // no connection could ever be made
    PlatThread *receive = plat_threadStart(tc_receiveThread, nullptr);
    if (!receive) {
        logPrintf("failed to start Traffic Cop thread\n");
        tc_stopWithReason("Traffic Cop thread failed");
    }
    plat_threadDetach(&receive);
}

ServiceResult tc_sendCommand(const char *command, bool wait, char **response) {
    // Cleared up front, so the caller sees nullptr on every path that delivers no text.
    if (response)
        *response = nullptr;
    if (!g_pendingReady.load(std::memory_order_acquire))
        return RESULT_CONNECTION_CLOSED; // not started
    uint32_t sequence = 0;
    ServiceResult result = tc_writeCommand(command, wait, &sequence);
    if (!wait || result != RESULT_OK)
        return result;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    plat_systemTime(&seconds, &microseconds);
    // The write lock is already released here, so other threads can send during the wait.
    char *text = pendingList_wait(&g_pending, sequence, tc_responseTimeoutMs(microseconds));
    if (!text)
        return RESULT_FAILED;
    if (response)
        *response = text;
    else
        utils_free(text);
    return RESULT_OK;
}

void tc_routeResponse(const char *line) {
    if (g_pendingReady.load(std::memory_order_acquire))
        tc_routeResponseLine(&g_pending, line, g_diagnostics);
}

void tc_stop() {
    int expected = 0;
    // Only the caller that changes 0 to 1 goes on; later callers park here until the process
    // exits.
    if (!g_stopping.compare_exchange_strong(expected, 1))
        parkForever(); // another stop is under way; its reason and exit win
    if (!service_claimExit())
        parkForever(); // another exit is under way; its code wins
    const char *reason = g_stopReason.load();
    logPrintf(ANSI_RED "stopping Traffic Cop: %s ..." ANSI_RESET "\n",
              reason ? reason : "unspecified");
    g_keepaliveStop.store(1);
    g_receiveStop.store(1);
    // Gives the other threads a second to notice the flags set above before the process exits.
    plat_sleepMs(1000);
    service_exit(1);
}

void tc_stopWithReason(const char *reason) {
    const char *none = nullptr;
    // Only replaces nullptr, so a later reason cannot hide the first. The pointer is stored
    // without copying the text, so pass a string literal or other text that outlives the call.
    g_stopReason.compare_exchange_strong(none, reason);
    tc_stop();
}
