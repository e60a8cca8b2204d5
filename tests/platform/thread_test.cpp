// Threads, semaphores, locks, once, per-thread error text, clocks and sleeping: behaviour on the
// running system, timed against std::chrono::steady_clock rather than the clock under test.
#include "waveform/platform/thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, because the callers compare against bounds as tight as 0.9 ms.
double elapsedMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// ---- Threads ----

struct JoinProbe {
    std::atomic<int> done{0};
};

void sleepThenMark(void *raw) {
    // The delay makes an early return from the join visible: done would still be 0 when the test
    // reads it.
    plat_sleepMs(50);
    static_cast<JoinProbe *>(raw)->done.store(1);
}

TEST(PlatThread, JoinWaitsForTheFunctionToEnd) {
    JoinProbe probe;
    PlatThread *thread = plat_threadStart(sleepThenMark, &probe);
    ASSERT_NE(thread, nullptr);
    // The join takes the handle's address and sets it to nullptr, which is what makes the second
    // call below a call on nothing.
    plat_threadJoin(&thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(probe.done.load(), 1);
    plat_threadJoin(&thread); // nullptr: nothing happens
}

void releaseSemaphore(void *raw) {
    plat_semaphoreRelease(static_cast<PlatSemaphore *>(raw));
}

// A detached thread cannot be joined, so the semaphore is the only sign that it ran. Its wait is
// limited to 10 s so that a thread that never runs fails the test instead of hanging it.
TEST(PlatThread, DetachedThreadRunsOn) {
    PlatSemaphore *ran = plat_semaphoreCreate(0);
    ASSERT_NE(ran, nullptr);
    PlatThread *thread = plat_threadStart(releaseSemaphore, ran);
    ASSERT_NE(thread, nullptr);
    plat_threadDetach(&thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(plat_semaphoreWait(ran, 10000), PLAT_WAIT_SIGNALED);
    plat_semaphoreDestroy(&ran);
}

TEST(PlatThread, StartWithoutFunctionFails) {
    EXPECT_EQ(plat_threadStart(nullptr, nullptr), nullptr);
}

// ---- Semaphores ----

TEST(PlatSemaphore, WaitTimesOutAfterRoughlyItsTimeout) {
    PlatSemaphore *semaphore = plat_semaphoreCreate(0);
    ASSERT_NE(semaphore, nullptr);
    // Long enough that a 15.6 ms system timer tick cannot take it below 90%.
    const uint32_t cases[] = {200, 500};
    for (uint32_t timeoutMs : cases) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(plat_semaphoreWait(semaphore, timeoutMs), PLAT_WAIT_TIMEOUT) << timeoutMs;
        double took = elapsedMs(start);
        // Both sides are scaled to express 90% without a fraction: a 200 ms timeout must take at
        // least 180 ms and less than 2000 ms, a 500 ms one at least 450 ms and less than 5000 ms.
        EXPECT_GE(took * 10, static_cast<double>(timeoutMs) * 9) << "timeout " << timeoutMs;
        EXPECT_LT(took, static_cast<double>(timeoutMs) * 10) << "timeout " << timeoutMs;
    }
    plat_semaphoreDestroy(&semaphore);
}

TEST(PlatSemaphore, PollReturnsAtOnce) {
    PlatSemaphore *semaphore = plat_semaphoreCreate(0);
    ASSERT_NE(semaphore, nullptr);
    Clock::time_point start = Clock::now();
    // A timeout of 0 asks for the count without blocking; with a count of 0 the answer is a
    // timeout.
    EXPECT_EQ(plat_semaphoreWait(semaphore, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_LT(elapsedMs(start), 100);
    plat_semaphoreDestroy(&semaphore);
}

// The test sets semaphore and timeoutMs before the thread starts; waitOnce writes result and
// returned, which are read only after the join.
struct Waiter {
    PlatSemaphore *semaphore;
    uint32_t timeoutMs;
    PlatWaitResult result;
    Clock::time_point returned;
};

void waitOnce(void *raw) {
    Waiter *waiter = static_cast<Waiter *>(raw);
    waiter->result = plat_semaphoreWait(waiter->semaphore, waiter->timeoutMs);
    // Stamped in the waiting thread itself, so the time the join takes does not count towards the
    // wake-up delay.
    waiter->returned = Clock::now();
}

TEST(PlatSemaphore, ReleaseFromAnotherThreadWakesTheWaiterAtOnce) {
    const uint32_t timeouts[] = {10000, PLAT_WAIT_FOREVER};
    for (uint32_t timeoutMs : timeouts) {
        // The result starts as PLAT_WAIT_FAILED so that it cannot pass for a signaled wait before
        // waitOnce has stored one.
        Waiter waiter = {plat_semaphoreCreate(0), timeoutMs, PLAT_WAIT_FAILED, {}};
        ASSERT_NE(waiter.semaphore, nullptr);
        PlatThread *thread = plat_threadStart(waitOnce, &waiter);
        ASSERT_NE(thread, nullptr);
        // Without this pause the release could come first, and the wait would just take the stored
        // count without ever having to be woken.
        plat_sleepMs(100); // let it block
        Clock::time_point released = Clock::now();
        ASSERT_TRUE(plat_semaphoreRelease(waiter.semaphore));
        plat_threadJoin(&thread);
        EXPECT_EQ(waiter.result, PLAT_WAIT_SIGNALED) << "timeout " << timeoutMs;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waiter.returned - released)
                      .count(),
                  1000)
            << "timeout " << timeoutMs;
        plat_semaphoreDestroy(&waiter.semaphore);
    }
}

TEST(PlatSemaphore, CountsAccumulate) {
    PlatSemaphore *semaphore = plat_semaphoreCreate(2);
    ASSERT_NE(semaphore, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(plat_semaphoreRelease(semaphore));
    // The initial 2 and the 3 releases add up to 5 takes; the sixth finds the count at 0 and times
    // out.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(plat_semaphoreWait(semaphore, 0), PLAT_WAIT_SIGNALED) << "take " << i;
    EXPECT_EQ(plat_semaphoreWait(semaphore, 0), PLAT_WAIT_TIMEOUT);
    plat_semaphoreDestroy(&semaphore);
    EXPECT_EQ(semaphore, nullptr);
}

TEST(PlatSemaphore, ReleaseAtTheMaximumFails) {
    PlatSemaphore *semaphore = plat_semaphoreCreate(PLAT_SEMAPHORE_MAX);
    ASSERT_NE(semaphore, nullptr);
    // Cleared first so that the EIO checked below must come from this release and not from an
    // earlier call.
    errno = 0;
    EXPECT_FALSE(plat_semaphoreRelease(semaphore));
    EXPECT_EQ(errno, EIO);
    // The refused release must leave the semaphore usable: one take brings the count to one below
    // the maximum, one release fills it again, and the next release is refused once more.
    EXPECT_EQ(plat_semaphoreWait(semaphore, 0), PLAT_WAIT_SIGNALED);
    EXPECT_TRUE(plat_semaphoreRelease(semaphore)); // back at the maximum
    EXPECT_FALSE(plat_semaphoreRelease(semaphore));
    plat_semaphoreDestroy(&semaphore);
}

TEST(PlatSemaphore, InitialCountAboveTheMaximumIsRefused) {
    EXPECT_EQ(plat_semaphoreCreate(PLAT_SEMAPHORE_MAX + 1u), nullptr);
}

// A null semaphore is reported through errno, not by a crash. errno is reset between the two
// calls, since the EINVAL of the first would otherwise satisfy the second check. Destroy has no
// result to test; it only has to return, both for a pointer to nullptr and for nullptr itself.
TEST(PlatSemaphore, MissingSemaphoreFailsWithEinval) {
    errno = 0;
    EXPECT_FALSE(plat_semaphoreRelease(nullptr));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plat_semaphoreWait(nullptr, 10), PLAT_WAIT_FAILED);
    EXPECT_EQ(errno, EINVAL);
    PlatSemaphore *none = nullptr;
    plat_semaphoreDestroy(&none);
    plat_semaphoreDestroy(nullptr);
}

// ---- Locks ----

struct Counter {
    PlatLock *lock;
    long value; // guarded by lock
};

void addManyTimes(void *raw) {
    Counter *counter = static_cast<Counter *>(raw);
    for (int i = 0; i < 20000; ++i) {
        plat_lockAcquire(counter->lock);
        // Reading and writing in separate steps widens the window for a lost update: without the
        // lock two threads could both read 5 and both store 6, and the final total would fall
        // short.
        long seen = counter->value;
        counter->value = seen + 1;
        plat_lockRelease(counter->lock);
    }
}

TEST(PlatLock, ExcludesOtherThreads) {
    Counter counter = {plat_lockCreate(), 0};
    ASSERT_NE(counter.lock, nullptr);
    PlatThread *threads[4];
    // A reference, so that each handle lands in the array and the second loop can join it.
    for (PlatThread *&thread : threads) {
        thread = plat_threadStart(addManyTimes, &counter);
        ASSERT_NE(thread, nullptr);
    }
    for (PlatThread *&thread : threads)
        plat_threadJoin(&thread);
    // Read without the lock, which is fine only because all four threads have been joined.
    EXPECT_EQ(counter.value, 4 * 20000);
    plat_lockDestroy(&counter.lock);
    EXPECT_EQ(counter.lock, nullptr);
}

// ---- Once ----

PlatOnce g_once = PLAT_ONCE_INIT;
// Counts how often slowInit was entered, while g_onceFinished is set only at its end. The two
// together tell a second run from a caller that returned too early.
std::atomic<int> g_onceRuns{0};
std::atomic<int> g_onceFinished{0};

void slowInit() {
    g_onceRuns.fetch_add(1);
    // Keeps the first run in progress while the other callers arrive, so they have to wait for it.
    plat_sleepMs(50);
    g_onceFinished.store(1);
}

// One per thread, so the callers never write to the same field. finishedSeen starts at -1, which
// differs from both values that g_onceFinished can hold.
struct OnceCaller {
    PlatSemaphore *go;
    int finishedSeen;
};

void callOnce(void *raw) {
    OnceCaller *caller = static_cast<OnceCaller *>(raw);
    plat_semaphoreWait(caller->go, PLAT_WAIT_FOREVER);
    plat_once(&g_once, slowInit);
    // Must directly follow plat_once: a 0 here means that the call returned while slowInit was
    // still running in another thread.
    caller->finishedSeen = g_onceFinished.load();
}

TEST(PlatOnce, RunsExactlyOnceUnderContention) {
    PlatSemaphore *go = plat_semaphoreCreate(0);
    ASSERT_NE(go, nullptr);
    const int n = 8;
    OnceCaller callers[n];
    PlatThread *threads[n];
    for (int i = 0; i < n; ++i) {
        callers[i] = {go, -1};
        threads[i] = plat_threadStart(callOnce, &callers[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    // Each wait takes one count, so it needs one release per caller; with fewer, a caller would
    // block forever and so would its join.
    for (int i = 0; i < n; ++i)
        plat_semaphoreRelease(go); // all start at about the same moment
    for (PlatThread *&thread : threads)
        plat_threadJoin(&thread);
    EXPECT_EQ(g_onceRuns.load(), 1);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(callers[i].finishedSeen, 1) << "caller " << i << " returned before the end";
    // A call after completion must return without running the function again, and state must read
    // 2 by then.
    plat_once(&g_once, slowInit);
    EXPECT_EQ(g_onceRuns.load(), 1);
    EXPECT_EQ(g_once.state, 2);
    plat_semaphoreDestroy(&go);
}

// ---- Per-thread error text ----

struct ErrorTextProbe {
    char *buffer;
    bool zeroed;
    bool stable;
};

void useErrorText(void *raw) {
    ErrorTextProbe *probe = static_cast<ErrorTextProbe *>(raw);
    probe->buffer = plat_threadErrorText();
    probe->zeroed = true;
    // Checked before anything is written. The second worker starts after the first has left
    // "worker" behind, so a buffer handed on without clearing would be noticed.
    for (int i = 0; i < PLAT_ERROR_TEXT_SIZE; ++i)
        probe->zeroed = probe->zeroed && probe->buffer[i] == 0;
    strcpy(probe->buffer, "worker");
    // Asking again in the same thread must give the same address, not a fresh buffer.
    probe->stable = plat_threadErrorText() == probe->buffer;
}

TEST(PlatErrorText, EachThreadHasItsOwnBuffer) {
    char *mine = plat_threadErrorText();
    ASSERT_NE(mine, nullptr);
    strcpy(mine, "main");
    ErrorTextProbe probes[2] = {};
    for (ErrorTextProbe &probe : probes) {
        PlatThread *thread = plat_threadStart(useErrorText, &probe);
        ASSERT_NE(thread, nullptr);
        plat_threadJoin(&thread);
        EXPECT_TRUE(probe.zeroed);
        EXPECT_TRUE(probe.stable);
        EXPECT_NE(probe.buffer, mine);
    }
    EXPECT_STREQ(mine, "main");
    EXPECT_EQ(plat_threadErrorText(), mine);
}

// ---- Clocks and sleeping ----

TEST(PlatClock, MonotonicAdvancesOverASleep) {
    // Taken before start, with after taken before elapsedMs, so the sleep lies inside both
    // measurements.
    uint64_t before = plat_monotonicNs();
    Clock::time_point start = Clock::now();
    plat_sleepMs(50);
    uint64_t after = plat_monotonicNs();
    double tookMs = elapsedMs(start);
    EXPECT_GE(tookMs * 10, 50 * 9);
    // The division drops the fraction, so 49.9 ms counts as 49; the 45 ms lower bound leaves room
    // for that.
    uint64_t measuredMs = (after - before) / 1000000u;
    EXPECT_GE(measuredMs * 10, 50u * 9);
    EXPECT_LT(measuredMs, 5000u);
    uint64_t last = plat_monotonicNs();
    for (int i = 0; i < 10000; ++i) {
        uint64_t now = plat_monotonicNs();
        // Equal neighbours are allowed, since the clock may not tick between two quick calls; only
        // a step back fails.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(PlatClock, SystemTimeIsNearTime) {
    uint32_t seconds = 0;
    // One above the valid range, so a call that does not write the microseconds fails the next
    // check.
    uint32_t microseconds = 1000000;
    time_t reference = time(nullptr);
    plat_systemTime(&seconds, &microseconds);
    EXPECT_LT(microseconds, 1000000u);
    // Signed 64-bit, because an unsigned subtraction would wrap to a huge value if the reference
    // were one second ahead.
    long long difference = static_cast<long long>(seconds) - static_cast<long long>(reference);
    EXPECT_LE(difference, 2);
    EXPECT_GE(difference, -2);
    // The microseconds move: two readings 20 ms apart differ by about that much.
    uint32_t seconds2 = 0;
    uint32_t microseconds2 = 0;
    plat_sleepMs(20);
    plat_systemTime(&seconds2, &microseconds2);
    // Combining both parts handles a change of second: from 10 s 990000 us to 11 s 10000 us gives
    // 1000000 - 980000 = 20000 us.
    long long deltaUs = (static_cast<long long>(seconds2) - seconds) * 1000000 +
                        (static_cast<long long>(microseconds2) - microseconds);
    EXPECT_GE(deltaUs, 10000);
    EXPECT_LT(deltaUs, 2000000);
}

TEST(PlatClock, SleepLastsAtLeastItsTime) {
    const uint32_t cases[] = {1, 30, 120};
    for (uint32_t ms : cases) {
        Clock::time_point start = Clock::now();
        plat_sleepMs(ms);
        double took = elapsedMs(start);
        EXPECT_GE(took * 10, static_cast<double>(ms) * 9) << ms;
        // The extra 100 ms matters for short sleeps: 1 ms may take just under 110 ms instead of
        // 10, while 120 ms may take just under 1300.
        EXPECT_LT(took, static_cast<double>(ms) * 10 + 100) << ms;
    }
}

} // namespace
