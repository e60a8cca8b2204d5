// ThumbDV device manager: start-up, the read thread and the device (supervisor) thread.
//
// The read thread reads one reply per read permit (one permit per request written) and files it;
// a failed read leaves a parser failure and ends the thread. A request write that fails or times
// out leaves the same kind of failure and marks the port failed (thumbdv_manager.h). The device
// thread looks once a second for such a failure or a port that no longer answers a queue-status
// query, and then replaces
// the device: the engine is told first (so it stops writing), the read thread is woken and joined
// (a failure it stored on the way out belongs to the old port and is dropped), requests and
// results are flushed, the old port is closed, and the connect loop runs until a new
// device works. Only the device thread changes g_manager.port after start-up.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_connect.h"
#include "waveform/vocoder/thumbdv_manager.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

constexpr uint32_t HEALTH_CHECK_MS = 1000;

struct ManagerState {
    ThumbDVSetVocoder setVocoder; // the engine's handle setter; nullptr: none
    SerialPort *port;             // the connected device
    PlatThread *readThread;       // reads replies from `port`
    PlatThread *deviceThread;     // supervises and reconnects
    PlatLock *readerLock;         // guards readerEnabled
    bool readerEnabled;           // cleared while the device is being replaced
    PlatLock *failureLock;        // guards the parser failure and the failed port
    bool parserFailed;            // the read thread gave up on `port`, or a request write failed
    char parserFailure[THUMBDV_ERROR_TEXT_SIZE];
    SerialPort *failedPort; // a request write failed on it; cleared once it has been retired
};

ManagerState g_manager;
std::atomic<bool> g_started{false};

void handToEngine(SerialPort *port) {
    if (g_manager.setVocoder)
        g_manager.setVocoder(port);
}

void setReaderEnabled(bool enabled) {
    plat_lockAcquire(g_manager.readerLock);
    g_manager.readerEnabled = enabled;
    plat_lockRelease(g_manager.readerLock);
}

bool readerEnabled() {
    plat_lockAcquire(g_manager.readerLock);
    bool enabled = g_manager.readerEnabled;
    plat_lockRelease(g_manager.readerLock);
    return enabled;
}

// The first failure stored since the last check is the one reported.
void storeParserFailure(const char *text) {
    plat_lockAcquire(g_manager.failureLock);
    if (!g_manager.parserFailed)
        snprintf(g_manager.parserFailure, sizeof g_manager.parserFailure, "%s",
                 text && *text ? text : "DV3000 serial parser failed");
    g_manager.parserFailed = true;
    plat_lockRelease(g_manager.failureLock);
}

// Takes the stored failure into `detail` and clears it (the failed-port mark stays until the port
// is retired); false when there is none.
bool takeParserFailure(char *detail, size_t size) {
    plat_lockAcquire(g_manager.failureLock);
    bool failed = g_manager.parserFailed;
    if (failed)
        snprintf(detail, size, "%s", g_manager.parserFailure);
    g_manager.parserFailed = false;
    g_manager.parserFailure[0] = '\0';
    plat_lockRelease(g_manager.failureLock);
    return failed;
}

void readThread(void *argument) {
    auto *port = static_cast<SerialPort *>(argument);
    for (;;) {
        if (!thumbDV_waitReadPermit() || !readerEnabled())
            break;
        if (thumbDV_readPacket(port) != THUMBDV_READ_OK) {
            storeParserFailure(thumbDV_lastError());
            logPrintf(ANSI_RED "ThumbDV read parser failed; scheduling reconnect: %s" ANSI_RESET
                               "\n",
                      thumbDV_lastError());
            break;
        }
    }
    logPrintf(ANSI_YELLOW "thumbDV_readThread has exited" ANSI_RESET "\n");
}

void startReadThread() {
    g_manager.readThread = plat_threadStart(readThread, g_manager.port);
    if (!g_manager.readThread) {
        logPrintf("CORVANE_DV_ERROR unable to start the ThumbDV read thread\n");
        plat_exitProcess(1);
    }
}

// Retires the current device and connects a new one.
void replaceDevice(const char *detail) {
    handToEngine(nullptr);
    setReaderEnabled(false);
    thumbDV_addReadPermit();
    plat_threadJoin(&g_manager.readThread);
    // A failure the old read thread (or a last request write) stored on its way out belongs to the
    // old port; from here on nobody writes to it.
    char stale[THUMBDV_ERROR_TEXT_SIZE];
    takeParserFailure(stale, sizeof stale);
    plat_lockAcquire(g_manager.failureLock);
    g_manager.failedPort = nullptr;
    plat_lockRelease(g_manager.failureLock);
    thumbDV_flush();
    if (!thumbDV_drainReadPermits()) {
        thumbDV_recordError("Unable to drain the ThumbDV read queue: %s",
                            errno == EINVAL ? "invalid semaphore" : "semaphore wait failed");
        logPrintf("CORVANE_DV_ERROR %s\n", thumbDV_lastError());
        plat_exitProcess(3);
    }
    serial_close(g_manager.port);
    g_manager.port = nullptr;
    logPrintf("CORVANE_DV_DEVICE state=disconnected detail=%s\n",
              *detail ? detail : "serial device no longer responds");

    SerialPort *port = thumbDV_connect(false);
    thumbDV_requestsReset();
    g_manager.port = port;
    handToEngine(port);
    setReaderEnabled(true);
    startReadThread();
}

void deviceThread(void *) {
    char detail[THUMBDV_ERROR_TEXT_SIZE];
    for (;;) {
        plat_sleepMs(HEALTH_CHECK_MS);
        detail[0] = '\0';
        if (!takeParserFailure(detail, sizeof detail)) {
            if (serial_queueStatus(g_manager.port, nullptr, nullptr, nullptr) == SERIAL_STATUS_OK)
                continue;
            snprintf(detail, sizeof detail, "%s", serial_lastError());
        }
        replaceDevice(detail);
    }
}

} // namespace

void thumbDV_reportWriteFailure(SerialPort *port, const char *detail) {
    if (!port || !g_manager.failureLock)
        return;
    plat_lockAcquire(g_manager.failureLock);
    bool first = g_manager.failedPort != port;
    g_manager.failedPort = port;
    if (first && !g_manager.parserFailed) {
        snprintf(g_manager.parserFailure, sizeof g_manager.parserFailure, "%s",
                 detail && *detail ? detail : "ThumbDV serial write failed");
        g_manager.parserFailed = true;
    }
    plat_lockRelease(g_manager.failureLock);
    if (first)
        logPrintf(ANSI_RED "ThumbDV write failed; scheduling reconnect: %s" ANSI_RESET "\n",
                  detail && *detail ? detail : "ThumbDV serial write failed");
}

bool thumbDV_portFailed(SerialPort *port) {
    if (!port || !g_manager.failureLock)
        return false;
    plat_lockAcquire(g_manager.failureLock);
    bool failed = g_manager.failedPort == port;
    plat_lockRelease(g_manager.failureLock);
    return failed;
}

void thumbDV_start(ThumbDVSetVocoder setVocoder) {
    if (g_started.exchange(true))
        return;
    g_manager.setVocoder = setVocoder;
    g_manager.readerLock = plat_lockCreate();
    g_manager.failureLock = plat_lockCreate();
    if (!thumbDV_requestsInit() || !g_manager.readerLock || !g_manager.failureLock) {
        logPrintf("CORVANE_DV_ERROR unable to create the ThumbDV request queues\n");
        plat_exitProcess(1);
    }
    thumbDV_requestsReset();
    g_manager.parserFailed = false;
    g_manager.failedPort = nullptr;
    g_manager.readerEnabled = true;
    thumbDV_setReplyHandler(thumbDV_fileReply);

    g_manager.port = thumbDV_connect(true);
    handToEngine(g_manager.port);

    // The read thread first: the device thread joins it through g_manager.readThread.
    startReadThread();
    g_manager.deviceThread = plat_threadStart(deviceThread, nullptr);
    if (!g_manager.deviceThread) {
        logPrintf("CORVANE_DV_ERROR unable to start the ThumbDV device thread\n");
        plat_exitProcess(1);
    }
}
