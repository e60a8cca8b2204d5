// The one exit path of the waveform service: the first caller (or claimer) wins, later callers
// park.
#include "waveform/common/service_exit.h"

#include <atomic>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

namespace {
std::atomic<int> g_exiting{0};
void (*g_hooks[8])() = {};
int g_hookCount = 0;
thread_local bool t_ownsExit = false; // this thread claimed the exit
// How long the last output may take to reach standard output before the process ends anyway (a
// client that stopped reading must not keep the process alive).
constexpr uint64_t OUTPUT_WAIT_NS = 400000000ull;
} // namespace

bool service_onExit(void (*function)()) {
    if (!function || g_hookCount >= 8)
        return false;
    g_hooks[g_hookCount++] = function;
    return true;
}

bool service_claimExit() {
    if (t_ownsExit)
        return true;
    int expected = 0;
    if (!g_exiting.compare_exchange_strong(expected, 1))
        return false;
    t_ownsExit = true;
    return true;
}

void service_exit(int code) {
    if (service_claimExit()) {
        for (int i = 0; i < g_hookCount; i++)
            g_hooks[i]();
        log_stopWriter(plat_monotonicNs() + OUTPUT_WAIT_NS);
        plat_exitProcess(code);
    }
    for (;;)
        plat_sleepMs(1000);
}

bool service_exiting() {
    return g_exiting.load() != 0;
}
