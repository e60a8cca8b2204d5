// logPrintf: the one output routine of the waveform service.
// Owns the process-wide output lock and the line-start state of standard output. Any thread may
// call it. Each call formats printf-style, writes the text to standard output and flushes it while
// holding the lock, so the text of one call never interleaves with another call's. The lock is
// innermost: never call logPrintf while it could be waiting for a lock that a caller of logPrintf
// holds (it takes no other lock itself).
// Two modes. Until log_startWriter, every call writes synchronously under the lock (start-up,
// option errors, unit tests). From log_startWriter on, calls only copy their text into a bounded
// queue (about 256 KB) and return; one writer thread writes it out in the order it was queued, so
// a client that stops reading standard output never holds up the caller. When the queue is full
// the newest text is dropped and counted, and one line at most every second says how many
// ("CORVANE_DV_DIAG log_lines_dropped count=N total=T", where the texts went missing). The mode
// never goes back: after log_stopWriter texts are dropped.
// Lines for the client start at a line start: a text beginning with "CORVANE_" written while the
// output stands in the middle of a line (an open console prompt, a partial progress line) gets a
// "\n" written before it. The console's raw writes (log_rawWrite) keep that state up to date.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Creates the output lock. Called once at start-up; later calls do nothing. logPrintf calls it
// itself when it was not called, so early output (option errors) is never lost.
void log_init();

// Formats and writes one piece of text; returns the number of bytes written, or -1 when formatting
// failed (nothing is written then). Text longer than the internal buffer is formatted on the heap.
// mingw-w64's C++ runtime formats the C99 way (%zu, %lld), so its checks are the GNU ones.
#if defined(__MINGW32__)
#define LOG_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define LOG_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif
int logPrintf(const char *format, ...) LOG_PRINTF_FORMAT;
int logVPrintf(const char *format, va_list args);

// Writes bytes as they are (no formatting, no line-start insertion) under the output lock, straight
// to standard output without the C library's buffer: the console's key echo, prompt and command
// output. Returns false when the write failed (queued: when it was dropped).
bool log_rawWrite(const char *bytes, size_t length);

// The console's own line (its prompt and the echo of typed keys): written like log_rawWrite, and
// handed to the console hook as such.
bool log_consoleWrite(const char *bytes, size_t length);

// Console hook: with a prompt open on a terminal, the console decides how every piece of output
// goes out, so that a line from another thread does not eat the prompt and the half-typed line.
// Called for each piece instead of writing it, under the output lock, on the thread that emits it
// (the writer thread in queued mode), in output order; atLineStart tells whether the output stands
// at a line start. It writes through `write` (raw: as log_rawWrite, else as formatted text), and
// is responsible for the line start of client lines (log_isClientText). nullptr removes it.
enum LogPieceKind {
    LOG_PIECE_TEXT,      // a formatted text (or its first piece)
    LOG_PIECE_CONTINUED, // a further piece of a long formatted text
    LOG_PIECE_RAW,       // log_rawWrite
    LOG_PIECE_CONSOLE,   // log_consoleWrite
};
typedef bool (*LogHookWrite)(const char *bytes, size_t length, bool raw);
typedef void (*LogHook)(void *context, LogPieceKind kind, const char *bytes, size_t length,
                        bool atLineStart, LogHookWrite write);
void log_setHook(LogHook hook, void *context);
// True for a text that must start at a line start (one for the client, "CORVANE_...").
bool log_isClientText(const char *text, size_t length);

// Starts the writer thread (queued mode). Main thread, once, before other threads print; false
// when it cannot be started (the output stays synchronous then).
bool log_startWriter();
// Writes out what is queued and ends the writer, waiting at most until deadlineNs (monotonic
// clock); true when everything was written. The exit path calls it: a stuck standard output
// costs the wait, never a hang.
bool log_stopWriter(uint64_t deadlineNs);
// Texts dropped by the queue since start.
uint64_t log_droppedLines();

// Output hook for tests: when set, text goes to the sink (still under the lock) instead of standard
// output, including raw writes and inserted line ends. Pass nullptr to restore standard output.
// Setting or clearing a sink starts the tracked output at a line start.
typedef void (*LogSink)(const char *text, size_t length, void *context);
void log_setSink(LogSink sink, void *context);
