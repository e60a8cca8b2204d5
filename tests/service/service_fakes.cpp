// Recording stand-ins for the engine, the console thread, the listener, the command connection and
// the exit path.
#include "tests/service/service_fakes.h"

#include <cstdio>

#include "waveform/common/service_exit.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/net.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/radio_host.h"
#include "waveform/radio_link/status_processor.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/service/console.h"
#include "waveform/stream/stream_listener.h"

ServiceFakes g_service;

void statusProcessor_setHandleSemaphore(PlatSemaphore *semaphore) {
    g_service.calls.push_back(semaphore ? "statusProcessor_setHandleSemaphore"
                                        : "statusProcessor_setHandleSemaphore nullptr");
}

void dstarEngine_init(bool console) {
    g_service.calls.push_back(console ? "dstarEngine_init console" : "dstarEngine_init");
}

bool console_start(PlatSemaphore *ready, PlatSemaphore *handleReceived) {
    g_service.calls.push_back(handleReceived ? "console_start" : "console_start without handle");
    if (!g_service.consoleStarts)
        return false;
    // What the console thread does once its banner and prompt are out.
    plat_semaphoreRelease(ready);
    return true;
}

// Names resolve to the documentation address 192.0.2.7; an address stands for itself.
void radioHost_resolve(const char *host, char *firstIPv4, size_t size) {
    g_service.calls.push_back(std::string("radioHost_resolve ") + host);
    PlatIPv4 address = 0;
    snprintf(firstIPv4, size, "%s", plat_parseIPv4(host, &address) ? host : "192.0.2.7");
}

bool hal_listenerInit(const char *radioAddress) {
    g_service.calls.push_back(std::string("hal_listenerInit ") + radioAddress);
    return g_service.listenerStarts;
}

void tc_startTrafficCop(const char *host, const char *port) {
    g_service.calls.push_back(std::string("tc_startTrafficCop ") + host + " " + port);
}

void tc_stop() {
    g_service.calls.push_back("tc_stop");
    throw ServiceEnded{1, true};
}

void service_exit(int code) {
    g_service.calls.push_back("service_exit " + std::to_string(code));
    throw ServiceEnded{code, false};
}
