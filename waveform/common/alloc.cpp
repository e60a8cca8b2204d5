// Shared allocation helpers under one lock.
#include "waveform/common/alloc.h"

#include <cstdlib>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"

namespace {

// Serialises allocation and release through one lock, which is created on first use, and can make
// a chosen allocation fail on purpose. Each helper that takes the lock runs the one-time set-up
// first, so callers need no particular start order.
PlatOnce g_allocOnce = PLAT_ONCE_INIT;
PlatLock *g_allocLock = nullptr;
unsigned g_failCountdown = 0; // guarded by g_allocLock

void createLock() { g_allocLock = plat_lockCreate(); }

} // namespace

void utils_allocInit() { plat_once(&g_allocOnce, createLock); }

void *utils_alloc(size_t size) {
    utils_allocInit();
    plat_lockAcquire(g_allocLock);
    void *p = nullptr;
    bool fail = false;
    // With a count of 3, two calls succeed and the third reaches 0 and fails; at 0 the countdown
    // is off again.
    if (g_failCountdown != 0 && --g_failCountdown == 0)
        fail = true;
    if (!fail)
        p = calloc(1, size ? size : 1);
    plat_lockRelease(g_allocLock);
    return p;
}

void utils_free(void *pointer) {
    if (!pointer) {
        logPrintf(ANSI_RED "Utils: attempt to free a NULL pointer" ANSI_RESET "\n");
        return;
    }
    utils_allocInit();
    plat_lockAcquire(g_allocLock);
    free(pointer);
    plat_lockRelease(g_allocLock);
}

void utils_failAllocationAfter(unsigned count) {
    utils_allocInit();
    plat_lockAcquire(g_allocLock);
    g_failCountdown = count;
    plat_lockRelease(g_allocLock);
}
