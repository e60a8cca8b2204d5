// logPrintf: formatted output to standard output under one process-wide lock.
#include "waveform/common/log.h"

#include <cstdio>
#include <cstdlib>

#include "waveform/platform/thread.h"

namespace {

PlatOnce g_logOnce = PLAT_ONCE_INIT;
PlatLock *g_outputLock = nullptr;
LogSink g_sink = nullptr;
void *g_sinkContext = nullptr;

void createLock() { g_outputLock = plat_lockCreate(); }

void writeLocked(const char *text, size_t length) {
    if (g_outputLock)
        plat_lockAcquire(g_outputLock);
    if (g_sink) {
        g_sink(text, length, g_sinkContext);
    } else {
        fwrite(text, 1, length, stdout);
        fflush(stdout);
    }
    if (g_outputLock)
        plat_lockRelease(g_outputLock);
}

} // namespace

void log_init() { plat_once(&g_logOnce, createLock); }

void log_setSink(LogSink sink, void *context) {
    log_init();
    plat_lockAcquire(g_outputLock);
    g_sink = sink;
    g_sinkContext = context;
    plat_lockRelease(g_outputLock);
}

int logVPrintf(const char *format, va_list args) {
    log_init();
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return -1;
    if (static_cast<size_t>(n) < sizeof small) {
        writeLocked(small, static_cast<size_t>(n));
        return n;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big)
        return -1;
    vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
    writeLocked(big, static_cast<size_t>(n));
    free(big);
    return n;
}

int logPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = logVPrintf(format, args);
    va_end(args);
    return n;
}
