// Platform layer: threads, counting semaphores, locks, one-time initialisation, per-thread error
// text, clocks and sleeping. One header, a POSIX and a Win32 implementation chosen at build time.
// Every function may be called from any thread. Nothing here prints; failures are reported by the
// return value (nullptr or false), with errno set where noted.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Threads ----
struct PlatThread; // opaque
typedef void (*PlatThreadFunction)(void *argument);

// Starts a thread running function(argument). Returns nullptr when it cannot be started.
PlatThread *plat_threadStart(PlatThreadFunction function, void *argument);
// Waits for the thread to end and releases it; sets *thread to nullptr. Does nothing for nullptr.
void plat_threadJoin(PlatThread **thread);
// Lets the thread run on unjoined and releases the handle; sets *thread to nullptr.
void plat_threadDetach(PlatThread **thread);

// Asks for real-time priority for the calling thread (the threads that answer packets): Windows
// the multimedia class scheduler's "Pro Audio" task (avrt) and a time-critical thread priority;
// POSIX SCHED_FIFO at PLAT_REALTIME_PRIORITY (or the highest the limits allow) when permitted,
// else the lowest nice value permitted. Writes what was granted into `granted` (for example
// "sched_fifo:40", "nice:-11", "mmcss:Pro Audio,time_critical", "none") and returns false when
// nothing was raised. Never fails the caller: the thread runs on at whatever it has.
#define PLAT_REALTIME_PRIORITY 40
bool plat_threadRaisePriority(char *granted, size_t size);

// ---- Counting semaphores (maximum count 2^31-1) ----
struct PlatSemaphore; // opaque
#define PLAT_SEMAPHORE_MAX 0x7FFFFFFF
#define PLAT_WAIT_FOREVER 0xFFFFFFFFu

enum PlatWaitResult {
    PLAT_WAIT_SIGNALED = 0, // the count was taken
    PLAT_WAIT_TIMEOUT = 1,  // the time-out passed without a release
    PLAT_WAIT_FAILED = 2,   // missing semaphore or system failure (errno set: EINVAL or EIO)
};

// Creates a semaphore with the given initial count (at most PLAT_SEMAPHORE_MAX). nullptr on
// failure.
PlatSemaphore *plat_semaphoreCreate(uint32_t initialCount);
// Adds one to the count. false (errno EINVAL for nullptr, EIO otherwise) when it cannot, including
// when the count is already at its maximum.
bool plat_semaphoreRelease(PlatSemaphore *semaphore);
// Takes one from the count, waiting at most timeoutMs milliseconds (PLAT_WAIT_FOREVER: no limit;
// 0: poll).
PlatWaitResult plat_semaphoreWait(PlatSemaphore *semaphore, uint32_t timeoutMs);
// Takes one from the count, waiting until the monotonic clock (plat_monotonicNs) reaches
// deadlineNs at the latest; never returns PLAT_WAIT_TIMEOUT before the deadline. A deadline that
// has passed polls.
PlatWaitResult plat_semaphoreWaitUntil(PlatSemaphore *semaphore, uint64_t deadlineNs);
// Destroys the semaphore and sets *semaphore to nullptr. Does nothing for nullptr.
void plat_semaphoreDestroy(PlatSemaphore **semaphore);

// ---- Locks (not recursive) ----
// POSIX locks inherit priority: a thread holding one runs at the priority of the highest thread
// waiting for it (Windows boosts lock holders itself).
struct PlatLock; // opaque
PlatLock *plat_lockCreate();
void plat_lockAcquire(PlatLock *lock);
void plat_lockRelease(PlatLock *lock);
void plat_lockDestroy(PlatLock **lock);

// ---- One-time initialisation ----
// A PlatOnce starts as PLAT_ONCE_INIT; plat_once runs function exactly once per PlatOnce even when
// several threads call it at the same moment; all callers return after it has finished.
struct PlatOnce {
    volatile long state; // 0 not run, 1 running, 2 done
};
#define PLAT_ONCE_INIT                                                                             \
    { 0 }
void plat_once(PlatOnce *once, void (*function)());

// ---- Per-thread error text ----
#define PLAT_ERROR_TEXT_SIZE 256
// This thread's own buffer of PLAT_ERROR_TEXT_SIZE bytes (zeroed when first used); never nullptr.
char *plat_threadErrorText();

// ---- Clocks and sleeping ----
// Monotonic clock in nanoseconds (arbitrary origin, never goes back).
uint64_t plat_monotonicNs();
// System clock: UTC seconds since 1970-01-01 and the microseconds within that second.
void plat_systemTime(uint32_t *utcSeconds, uint32_t *microseconds);
// Sleeps at least `ms` milliseconds.
void plat_sleepMs(uint32_t ms);
// Asks for a 1 ms system timer for the rest of the process's life, so timed waits wake within a
// millisecond of their deadline (Windows otherwise ticks every 15.6 ms; POSIX timers are already
// fine and nothing is done). Calling it again does nothing. false when the system refused.
bool plat_highResolutionTimer();
