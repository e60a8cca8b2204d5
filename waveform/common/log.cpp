// logPrintf: formatted output to standard output under one process-wide lock.
//
// The lock also guards g_atLineStart, whether the last byte that went out (formatted or raw) was a
// line end. The client reads whole lines and looks for "CORVANE_" at their start, so a text that
// begins with it is moved to a fresh line when the output is mid-line (for example behind the open
// console prompt, which ends in a colour escape and no line end).
#include "waveform/common/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "waveform/platform/terminal.h"
#include "waveform/platform/thread.h"

namespace {

PlatOnce g_logOnce = PLAT_ONCE_INIT;
PlatLock *g_outputLock = nullptr;
LogSink g_sink = nullptr;
void *g_sinkContext = nullptr;
bool g_atLineStart = true; // the last byte written was '\n' (or nothing was written yet)

const char CLIENT_PREFIX[] = "CORVANE_";
const size_t CLIENT_PREFIX_LENGTH = sizeof CLIENT_PREFIX - 1;

void createLock() {
    g_outputLock = plat_lockCreate();
}

void lock() {
    if (g_outputLock)
        plat_lockAcquire(g_outputLock);
}

void unlock() {
    if (g_outputLock)
        plat_lockRelease(g_outputLock);
}

// Caller holds the lock.
bool emit(const char *text, size_t length, bool raw) {
    bool ok = true;
    if (g_sink)
        g_sink(text, length, g_sinkContext);
    else if (raw)
        ok = plat_consoleWrite(text, length);
    else
        ok = fwrite(text, 1, length, stdout) == length && fflush(stdout) == 0;
    if (length > 0)
        g_atLineStart = text[length - 1] == '\n';
    return ok;
}

void writeLocked(const char *text, size_t length) {
    lock();
    bool forClient =
        length >= CLIENT_PREFIX_LENGTH && memcmp(text, CLIENT_PREFIX, CLIENT_PREFIX_LENGTH) == 0;
    if (forClient && !g_atLineStart)
        emit("\n", 1, false);
    emit(text, length, false);
    unlock();
}

} // namespace

void log_init() {
    plat_once(&g_logOnce, createLock);
}

void log_setSink(LogSink sink, void *context) {
    log_init();
    plat_lockAcquire(g_outputLock);
    g_sink = sink;
    g_sinkContext = context;
    g_atLineStart = true;
    plat_lockRelease(g_outputLock);
}

bool log_rawWrite(const char *bytes, size_t length) {
    if (!bytes || length == 0)
        return length == 0;
    log_init();
    lock();
    bool ok = emit(bytes, length, true);
    unlock();
    return ok;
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
