// logPrintf: formatted output to standard output under one process-wide lock, written by the
// caller (synchronous mode) or by one writer thread behind a bounded queue (queued mode).
//
// The lock also guards g_atLineStart, whether the last byte that went out (formatted or raw) was a
// line end. The client reads whole lines and looks for "CORVANE_" at their start, so a text that
// begins with it is moved to a fresh line when the output is mid-line (for example behind the open
// console prompt, which ends in a colour escape and no line end). In queued mode only the writer
// thread emits, so the line-start state follows the order of the queue, which is the order of the
// calls. A text longer than one record goes in pieces, the first tagged as text and the rest as
// its continuation; when a piece is dropped the rest of that text is dropped with it.
#include "waveform/common/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "waveform/common/queued_writer.h"
#include "waveform/platform/terminal.h"
#include "waveform/platform/thread.h"

namespace {

enum : uint8_t {
    LOG_TAG_TEXT = 1,      // formatted text, starts a text
    LOG_TAG_CONTINUED = 2, // further piece of the text before it
    LOG_TAG_RAW = 3,       // bytes for log_rawWrite
    LOG_TAG_CONSOLE = 4,   // bytes for log_consoleWrite
};

constexpr size_t LOG_QUEUE_BYTES = 256u * 1024u;
constexpr size_t LOG_RECORD_BYTES = 16u * 1024u;
constexpr uint64_t LOG_NOTE_INTERVAL_NS = 1000000000ull;

PlatOnce g_logOnce = PLAT_ONCE_INIT;
PlatLock *g_outputLock = nullptr;
LogSink g_sink = nullptr;
void *g_sinkContext = nullptr;
LogHook g_hook = nullptr; // the console's, while it draws a prompt on a terminal
void *g_hookContext = nullptr;
bool g_atLineStart = true; // the last byte written was '\n' (or nothing was written yet)
QueuedWriter g_writer = {};
std::atomic<bool> g_queued{false}; // set once by log_startWriter, never cleared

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
    else if (g_queued.load(std::memory_order_relaxed))
        ok = plat_stdoutWrite(text, length);
    else
        ok = fwrite(text, 1, length, stdout) == length && fflush(stdout) == 0;
    if (length > 0)
        g_atLineStart = text[length - 1] == '\n';
    return ok;
}

// Caller holds the lock. One text as formatted: a client line starts on a line of its own.
void emitText(const char *text, size_t length) {
    if (log_isClientText(text, length) && !g_atLineStart)
        emit("\n", 1, false);
    emit(text, length, false);
}

bool hookWrite(const char *bytes, size_t length, bool raw) {
    return emit(bytes, length, raw);
}

// Caller holds the lock. Every piece of output goes out here, through the console hook when one
// is set.
bool emitPiece(LogPieceKind kind, const char *text, size_t length) {
    if (g_hook) {
        g_hook(g_hookContext, kind, text, length, g_atLineStart, hookWrite);
        return true;
    }
    if (kind == LOG_PIECE_TEXT) {
        emitText(text, length);
        return true;
    }
    return emit(text, length, kind != LOG_PIECE_CONTINUED);
}

void writeLocked(const char *text, size_t length) {
    lock();
    emitPiece(LOG_PIECE_TEXT, text, length);
    unlock();
}

// The writer thread's output: every queued record reaches standard output here, one at a time
// and in queue order. This is the one place where queued output is emitted.
void writeRecord(void *, uint8_t tag, const uint8_t *bytes, size_t length) {
    const char *text = reinterpret_cast<const char *>(bytes);
    lock();
    if (tag == RECORD_TAG_DROP_NOTE) {
        RecordDropNote note{};
        if (recordQueue_readNote(bytes, length, &note)) {
            char line[128];
            const int n = snprintf(line, sizeof line,
                                   "CORVANE_DV_DIAG log_lines_dropped count=%llu total=%llu\n",
                                   static_cast<unsigned long long>(note.dropped),
                                   static_cast<unsigned long long>(note.total));
            if (n > 0 && static_cast<size_t>(n) < sizeof line)
                emitPiece(LOG_PIECE_TEXT, line, static_cast<size_t>(n));
        }
    } else if (tag == LOG_TAG_TEXT) {
        emitPiece(LOG_PIECE_TEXT, text, length);
    } else if (tag == LOG_TAG_CONTINUED) {
        emitPiece(LOG_PIECE_CONTINUED, text, length);
    } else if (tag == LOG_TAG_RAW && length > 0) {
        emitPiece(LOG_PIECE_RAW, text, length);
    } else if (tag == LOG_TAG_CONSOLE && length > 0) {
        emitPiece(LOG_PIECE_CONSOLE, text, length);
    }
    unlock();
}

// Queues a text in pieces of at most one record; false when (part of) it was dropped.
bool queueText(const char *text, size_t length, uint8_t firstTag, uint8_t restTag) {
    const uint64_t now = plat_monotonicNs();
    size_t done = 0;
    uint8_t tag = firstTag;
    do {
        const size_t piece = length - done < LOG_RECORD_BYTES ? length - done : LOG_RECORD_BYTES;
        if (!queuedWriter_push(&g_writer, tag, text + done, piece, now))
            return false;
        done += piece;
        tag = restTag;
    } while (done < length);
    return true;
}

void writeText(const char *text, size_t length) {
    if (g_queued.load(std::memory_order_acquire))
        queueText(text, length, LOG_TAG_TEXT, LOG_TAG_CONTINUED);
    else
        writeLocked(text, length);
}

} // namespace

void log_init() {
    plat_once(&g_logOnce, createLock);
}

bool log_startWriter() {
    log_init();
    if (g_queued.load())
        return true;
    if (!queuedWriter_start(&g_writer, LOG_QUEUE_BYTES, LOG_RECORD_BYTES, LOG_NOTE_INTERVAL_NS,
                            writeRecord, nullptr))
        return false;
    g_queued.store(true, std::memory_order_release);
    return true;
}

bool log_stopWriter(uint64_t deadlineNs) {
    if (!g_queued.load(std::memory_order_acquire))
        return true;
    const bool drained = queuedWriter_drain(&g_writer, deadlineNs);
    return queuedWriter_stop(&g_writer, deadlineNs) && drained;
}

uint64_t log_droppedLines() {
    return g_queued.load(std::memory_order_acquire) ? queuedWriter_dropped(&g_writer) : 0;
}

void log_setSink(LogSink sink, void *context) {
    log_init();
    plat_lockAcquire(g_outputLock);
    g_sink = sink;
    g_sinkContext = context;
    g_atLineStart = true;
    plat_lockRelease(g_outputLock);
}

namespace {

bool writeRaw(const char *bytes, size_t length, uint8_t tag, LogPieceKind kind) {
    if (!bytes || length == 0)
        return length == 0;
    log_init();
    if (g_queued.load(std::memory_order_acquire))
        return queueText(bytes, length, tag, tag);
    lock();
    bool ok = emitPiece(kind, bytes, length);
    unlock();
    return ok;
}

} // namespace

bool log_rawWrite(const char *bytes, size_t length) {
    return writeRaw(bytes, length, LOG_TAG_RAW, LOG_PIECE_RAW);
}

bool log_consoleWrite(const char *bytes, size_t length) {
    return writeRaw(bytes, length, LOG_TAG_CONSOLE, LOG_PIECE_CONSOLE);
}

void log_setHook(LogHook hook, void *context) {
    log_init();
    plat_lockAcquire(g_outputLock);
    g_hook = hook;
    g_hookContext = context;
    plat_lockRelease(g_outputLock);
}

bool log_isClientText(const char *text, size_t length) {
    return text && length >= CLIENT_PREFIX_LENGTH &&
           memcmp(text, CLIENT_PREFIX, CLIENT_PREFIX_LENGTH) == 0;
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
        writeText(small, static_cast<size_t>(n));
        return n;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big)
        return -1;
    vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
    writeText(big, static_cast<size_t>(n));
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
