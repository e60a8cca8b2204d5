// startService and the main thread's run loop.
#include "waveform/service/service.h"

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/radio_host.h"
#include "waveform/radio_link/status_processor.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/service/console.h"
#include "waveform/stream/stream_listener.h"

namespace {

const int EXIT_STOPPED = 1;
const uint32_t STOP_POLL_MS = 100;

volatile int g_stopRequested = 0; // 0 at start, 1 once a stop signal came
PlatSemaphore *g_consoleReady = nullptr;
PlatSemaphore *g_handleReceived = nullptr;

[[noreturn]] void failStart(const char *what) {
    logPrintf("CORVANE_DV_ERROR %s\n", what);
    service_exit(EXIT_STOPPED);
}

} // namespace

bool startService(bool console, const char *host) {
    // Created once per process (a second start, as in the tests, reuses them).
    if (!g_consoleReady)
        g_consoleReady = plat_semaphoreCreate(0);
    if (!g_handleReceived)
        g_handleReceived = plat_semaphoreCreate(0);
    if (!g_consoleReady || !g_handleReceived)
        failStart("unable to create start-up semaphores");
    statusProcessor_setHandleSemaphore(g_handleReceived);
    log_init();
    utils_allocInit();

    dstarEngine_init(console);

    if (console) {
        // Without the thread nobody would release the ready semaphore: stop instead of waiting.
        if (!console_start(g_consoleReady, g_handleReceived))
            failStart("unable to start console thread");
        plat_semaphoreWait(g_consoleReady, PLAT_WAIT_FOREVER);
    }

    logPrintf("Connecting directly to radio %s\n", host);
    // One resolution for both: the listener filters on its first IPv4 address until the command
    // connection moves the filter to the address it connected to.
    char address[16];
    radioHost_resolve(host, address, sizeof address);
    if (!hal_listenerInit(address)) {
        logPrintf("CORVANE_DV_ERROR unable to bind secure VITA listener\n");
        return false;
    }
    tc_startTrafficCop(host, "4992");
    return true;
}

void service_installStopHandler() {
    plat_installStopHandler(&g_stopRequested);
}

void service_runUntilStopped() {
    while (!g_stopRequested)
        plat_sleepMs(STOP_POLL_MS);
    tc_stop();
}
