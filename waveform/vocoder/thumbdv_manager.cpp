// ThumbDV device manager shell: start-up, the device thread and the read thread. They feed events
// to the step (thumbdv_manager_step.h) under the manager lock and carry its effects out after
// releasing it, through the ports (thumbdv_manager_ports.h).
//
// The read thread reads one reply per read permit (one permit per request written) and files it;
// it runs at real-time priority where allowed. A failed read is reported to the step and ends the
// thread. A request write that fails or times
// out is reported the same way and marks the port failed. The device thread waits for what the
// step says is due next: a health check (once a second), a connection attempt, or the steps of
// replacing a failed device. Only the device thread changes the step's port after start-up.
#include "waveform/vocoder/thumbdv_manager.h"

#include <atomic>
#include <cerrno>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/thumbdv_manager_step.h"
#include "waveform/vocoder/thumbdv_protocol.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

struct ManagerShell {
    ThumbDVManagerPorts ports;
    ThumbDVSetVocoder setVocoder; // the engine's handle setter; nullptr: none
    PlatLock *lock;               // guards state and readerEnabled (innermost but for logPrintf)
    ThumbDVManagerState state;
    bool readerEnabled;       // cleared while the device is being replaced
    PlatThread *readThread;   // reads replies from the connected port
    PlatThread *deviceThread; // supervises and reconnects
};

ManagerShell g_manager;
std::atomic<bool> g_started{false};
PlatOnce g_lockOnce = PLAT_ONCE_INIT;

void createLock() {
    g_manager.lock = plat_lockCreate();
}

enum DriveEnd {
    DRIVE_IDLE,        // nothing more asked for
    DRIVE_HANDED_OVER, // the first connection is made and the device thread runs
    DRIVE_STOPPED,     // the process ends, or the ports asked to stop
};

void setReaderEnabled(bool enabled) {
    plat_lockAcquire(g_manager.lock);
    g_manager.readerEnabled = enabled;
    plat_lockRelease(g_manager.lock);
}

bool readerEnabled() {
    plat_lockAcquire(g_manager.lock);
    bool enabled = g_manager.readerEnabled;
    plat_lockRelease(g_manager.lock);
    return enabled;
}

DriveEnd drive(ThumbDVManagerEvent event);

void readThread(void *argument) {
    auto *port = static_cast<SerialPort *>(argument);
    // Decoded speech reaches the receive output through this thread: held off the processor on
    // a busy host, it lets the output run dry mid-over. It asks for real-time priority like the
    // scheduler and says what it got (once per connection).
    char granted[64];
    plat_threadRaisePriority(granted, sizeof granted);
    logPrintf("CORVANE_DV_DIAG thread_priority thread=dongle_reader granted=%s\n", granted);
    for (;;) {
        if (!thumbDV_waitReadPermit() || !readerEnabled())
            break;
        if (!g_manager.ports.readReply(port)) {
            drive({THUMBDV_EVENT_READ_FAILED, port, thumbDV_lastError(), false});
            break;
        }
    }
    logPrintf(ANSI_YELLOW "thumbDV_readThread has exited" ANSI_RESET "\n");
}

void deviceThread(void *) {
    for (;;) {
        DriveEnd end = drive({THUMBDV_EVENT_TIME, nullptr, nullptr, false});
        if (end == DRIVE_STOPPED)
            return;
        // Nothing due and no wait asked for: look again after one health-check interval.
        if (end == DRIVE_IDLE &&
            !g_manager.ports.waitUntilNs(g_manager.ports.monotonicNs() + THUMBDV_HEALTH_CHECK_NS))
            return;
    }
}

// Starts a thread or ends the process with the error line (exit code 1).
bool startThread(PlatThread **thread, PlatThreadFunction function, void *argument,
                 const char *what) {
    *thread = plat_threadStart(function, argument);
    if (*thread)
        return true;
    logPrintf("CORVANE_DV_ERROR unable to start the ThumbDV %s thread\n", what);
    g_manager.ports.exitProcess(1);
    return false;
}

// Carries out the effects in the order of their record. Sets *next and returns true when an
// action's outcome is the next event.
bool carryOut(const ThumbDVManagerEffects &fx, ThumbDVManagerEvent *next, char *detail,
              size_t detailSize, DriveEnd *end) {
    const ThumbDVManagerPorts &ports = g_manager.ports;
    if (fx.recordError)
        thumbDV_recordError("%s", fx.errorText);
    if (fx.closePort)
        ports.closePort(fx.closePort);
    for (size_t i = 0; i < fx.lineCount; i++)
        logPrintf("%s", fx.lines[i]);
    if (fx.exitCode != 0) {
        ports.exitProcess(fx.exitCode);
        *end = DRIVE_STOPPED;
        return false;
    }
    if (fx.resetRequests)
        thumbDV_requestsReset();
    if (fx.handToEngine && g_manager.setVocoder)
        g_manager.setVocoder(fx.enginePort);
    if (fx.disableReader || fx.enableReader)
        setReaderEnabled(fx.enableReader);
    if (fx.wakeReader)
        thumbDV_addReadPermit();
    if (fx.joinReader) {
        plat_threadJoin(&g_manager.readThread);
        *next = {THUMBDV_EVENT_READER_JOINED, nullptr, nullptr, false};
        return true;
    }
    if (fx.startReader && !startThread(&g_manager.readThread, readThread, fx.enginePort, "read")) {
        *end = DRIVE_STOPPED;
        return false;
    }
    if (fx.startDeviceThread) {
        *end = startThread(&g_manager.deviceThread, deviceThread, nullptr, "device")
                   ? DRIVE_HANDED_OVER
                   : DRIVE_STOPPED;
        return false;
    }
    if (fx.flush)
        thumbDV_flush();
    if (fx.drainPermits) {
        if (thumbDV_drainReadPermits())
            *next = {THUMBDV_EVENT_DRAINED, nullptr, nullptr, false};
        else
            *next = {THUMBDV_EVENT_DRAIN_FAILED, nullptr,
                     errno == EINVAL ? "invalid semaphore" : "semaphore wait failed", false};
        return true;
    }
    if (fx.connect) {
        SerialPort *port = ports.connectOnce();
        if (port)
            *next = {THUMBDV_EVENT_CONNECTED, port, nullptr, false};
        else
            *next = {THUMBDV_EVENT_CONNECT_FAILED, nullptr, thumbDV_lastError(),
                     ports.failFastSet()};
        return true;
    }
    if (fx.queryHealth) {
        detail[0] = '\0';
        if (ports.portAnswers(fx.healthPort, detail, detailSize))
            *next = {THUMBDV_EVENT_HEALTHY, nullptr, nullptr, false};
        else
            *next = {THUMBDV_EVENT_UNHEALTHY, nullptr, detail, false};
        return true;
    }
    if (fx.waitUntilNs != 0) {
        if (!ports.waitUntilNs(fx.waitUntilNs)) {
            *end = DRIVE_STOPPED;
            return false;
        }
        *next = {THUMBDV_EVENT_TIME, nullptr, nullptr, false};
        return true;
    }
    *end = DRIVE_IDLE;
    return false;
}

// Feeds the event and every outcome that follows from it to the step, on the calling thread.
DriveEnd drive(ThumbDVManagerEvent event) {
    ThumbDVManagerEffects fx;
    char detail[THUMBDV_ERROR_TEXT_SIZE];
    for (;;) {
        plat_lockAcquire(g_manager.lock);
        thumbDVManager_step(&g_manager.state, &event, g_manager.ports.monotonicNs(), &fx);
        plat_lockRelease(g_manager.lock);
        DriveEnd end = DRIVE_IDLE;
        if (!carryOut(fx, &event, detail, sizeof detail, &end))
            return end;
    }
}

} // namespace

void thumbDV_reportWriteFailure(SerialPort *port, const char *detail) {
    if (!port || !g_started.load() || !g_manager.lock)
        return;
    drive({THUMBDV_EVENT_WRITE_FAILED, port, detail, false});
}

bool thumbDV_portFailed(SerialPort *port) {
    if (!port || !g_started.load() || !g_manager.lock)
        return false;
    plat_lockAcquire(g_manager.lock);
    bool failed = thumbDVManager_portRefused(&g_manager.state, port);
    plat_lockRelease(g_manager.lock);
    return failed;
}

namespace {

void startManager(const ThumbDVManagerPorts *ports, ThumbDVSetVocoder setVocoder,
                  ThumbDVManagerEventKind start) {
    if (g_started.exchange(true))
        return;
    g_manager.ports = *ports;
    g_manager.setVocoder = setVocoder;
    plat_once(&g_lockOnce, createLock);
    if (!thumbDV_requestsInit() || !g_manager.lock) {
        logPrintf("CORVANE_DV_ERROR unable to create the ThumbDV request queues\n");
        g_manager.ports.exitProcess(1);
        return;
    }
    thumbDV_requestsReset();
    plat_lockAcquire(g_manager.lock);
    thumbDVManager_init(&g_manager.state);
    g_manager.readerEnabled = true;
    plat_lockRelease(g_manager.lock);
    thumbDV_setReplyHandler(thumbDV_fileReply);
    // START connects, hands the port to the engine, starts the read thread and then the device
    // thread (which joins the read thread through g_manager.readThread). START_DETACHED starts
    // the device thread at once; it connects and starts the read thread.
    drive({start, nullptr, nullptr, false});
}

} // namespace

void thumbDV_startWithPorts(const ThumbDVManagerPorts *ports, ThumbDVSetVocoder setVocoder) {
    startManager(ports, setVocoder, THUMBDV_EVENT_START);
}

void thumbDV_startDetachedWithPorts(const ThumbDVManagerPorts *ports,
                                    ThumbDVSetVocoder setVocoder) {
    startManager(ports, setVocoder, THUMBDV_EVENT_START_DETACHED);
}

void thumbDV_start(ThumbDVSetVocoder setVocoder) {
    ThumbDVManagerPorts ports = thumbDVManagerPorts_real();
    thumbDV_startWithPorts(&ports, setVocoder);
}

void thumbDV_startDetached(ThumbDVSetVocoder setVocoder) {
    ThumbDVManagerPorts ports = thumbDVManagerPorts_real();
    thumbDV_startDetachedWithPorts(&ports, setVocoder);
}

void thumbDV_joinStopped() {
    if (!g_started.load())
        return;
    if (g_manager.deviceThread)
        plat_threadJoin(&g_manager.deviceThread);
    if (g_manager.readThread) {
        setReaderEnabled(false);
        thumbDV_addReadPermit();
        plat_threadJoin(&g_manager.readThread);
    }
    thumbDV_flush();
    thumbDV_drainReadPermits();
    thumbDV_requestsReset();
    g_started.store(false);
}
