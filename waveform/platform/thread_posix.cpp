// Platform layer, POSIX: threads, counting semaphores, locks, once, per-thread error text, clocks.
//
// The semaphore is a count under a mutex with a condition variable that waits on CLOCK_MONOTONIC,
// so a jump of the wall clock neither shortens nor stretches a time-out. plat_once is a small state
// machine on the record's own word: the first caller moves it 0 -> 1, runs the function and stores
// 2; everyone else waits until it reads 2.
#include "waveform/platform/thread.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// ---- Threads ----

struct PlatThread {
    pthread_t thread;
};

namespace {

// Owned by the new thread, which frees it before it calls the function, so a detached thread
// needs nothing from its handle.
struct ThreadStart {
    PlatThreadFunction function;
    void *argument;
};

void *threadMain(void *raw) {
    ThreadStart *start = static_cast<ThreadStart *>(raw);
    PlatThreadFunction function = start->function;
    void *argument = start->argument;
    delete start;
    function(argument);
    return nullptr;
}

} // namespace

PlatThread *plat_threadStart(PlatThreadFunction function, void *argument) {
    if (!function) {
        errno = EINVAL;
        return nullptr;
    }
    PlatThread *thread = new (std::nothrow) PlatThread;
    ThreadStart *start = new (std::nothrow) ThreadStart{function, argument};
    if (!thread || !start) {
        delete thread;
        delete start;
        errno = ENOMEM;
        return nullptr;
    }
    int rc = pthread_create(&thread->thread, nullptr, threadMain, start);
    if (rc != 0) {
        delete thread;
        delete start;
        errno = rc;
        return nullptr;
    }
    return thread;
}

void plat_threadJoin(PlatThread **thread) {
    if (!thread || !*thread)
        return;
    pthread_join((*thread)->thread, nullptr);
    delete *thread;
    *thread = nullptr;
}

void plat_threadDetach(PlatThread **thread) {
    if (!thread || !*thread)
        return;
    pthread_detach((*thread)->thread);
    delete *thread;
    *thread = nullptr;
}

// SCHED_FIFO at the wanted priority, or at the highest RLIMIT_RTPRIO allows; else the lowest nice
// value RLIMIT_NICE allows for this thread alone (Linux keeps a nice value per thread).
bool plat_threadRaisePriority(char *granted, size_t size) {
    int priority = PLAT_REALTIME_PRIORITY;
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (highest > 0 && priority > highest)
        priority = highest;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(priority) > limit.rlim_cur && geteuid() != 0)
        priority = static_cast<int>(limit.rlim_cur);
    if (priority > 0) {
        sched_param param{};
        param.sched_priority = priority;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
            snprintf(granted, size, "sched_fifo:%d", priority);
            return true;
        }
    }
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    for (int nice = -20; nice < current; ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) {
            snprintf(granted, size, "nice:%d", nice);
            return true;
        }
    }
    snprintf(granted, size, "none");
    return false;
}

// ---- Counting semaphores ----

struct PlatSemaphore {
    pthread_mutex_t mutex;
    pthread_cond_t condition; // waits on CLOCK_MONOTONIC
    uint32_t count;           // 0 .. PLAT_SEMAPHORE_MAX
};

PlatSemaphore *plat_semaphoreCreate(uint32_t initialCount) {
    if (initialCount > PLAT_SEMAPHORE_MAX) {
        errno = EINVAL;
        return nullptr;
    }
    PlatSemaphore *semaphore = new (std::nothrow) PlatSemaphore;
    if (!semaphore) {
        errno = ENOMEM;
        return nullptr;
    }
    pthread_condattr_t attributes;
    bool ok = pthread_condattr_init(&attributes) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&semaphore->condition, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (ok && pthread_mutex_init(&semaphore->mutex, nullptr) != 0) {
        pthread_cond_destroy(&semaphore->condition);
        ok = false;
    }
    if (!ok) {
        delete semaphore;
        errno = EIO;
        return nullptr;
    }
    semaphore->count = initialCount;
    return semaphore;
}

bool plat_semaphoreRelease(PlatSemaphore *semaphore) {
    if (!semaphore) {
        errno = EINVAL;
        return false;
    }
    pthread_mutex_lock(&semaphore->mutex);
    bool ok = semaphore->count < PLAT_SEMAPHORE_MAX;
    if (ok) {
        ++semaphore->count;
        pthread_cond_signal(&semaphore->condition);
    }
    pthread_mutex_unlock(&semaphore->mutex);
    if (!ok)
        errno = EIO;
    return ok;
}

namespace {

// Takes one from the count, waiting until the monotonic deadline (nullptr: no limit) or not at all
// (poll). Sets errno to EIO on a system failure.
PlatWaitResult waitForCount(PlatSemaphore *semaphore, const timespec *deadline, bool poll) {
    PlatWaitResult result = PLAT_WAIT_SIGNALED;
    pthread_mutex_lock(&semaphore->mutex);
    while (semaphore->count == 0) {
        if (poll) {
            result = PLAT_WAIT_TIMEOUT;
            break;
        }
        int rc = deadline
                     ? pthread_cond_timedwait(&semaphore->condition, &semaphore->mutex, deadline)
                     : pthread_cond_wait(&semaphore->condition, &semaphore->mutex);
        if (rc == ETIMEDOUT) {
            result = semaphore->count ? PLAT_WAIT_SIGNALED : PLAT_WAIT_TIMEOUT;
            break;
        }
        if (rc != 0) {
            result = PLAT_WAIT_FAILED;
            break;
        }
    }
    if (result == PLAT_WAIT_SIGNALED)
        --semaphore->count;
    pthread_mutex_unlock(&semaphore->mutex);
    if (result == PLAT_WAIT_FAILED)
        errno = EIO;
    return result;
}

} // namespace

PlatWaitResult plat_semaphoreWait(PlatSemaphore *semaphore, uint32_t timeoutMs) {
    if (!semaphore) {
        errno = EINVAL;
        return PLAT_WAIT_FAILED;
    }
    if (timeoutMs == PLAT_WAIT_FOREVER || timeoutMs == 0)
        return waitForCount(semaphore, nullptr, timeoutMs == 0);
    timespec deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return waitForCount(semaphore, &deadline, false);
}

PlatWaitResult plat_semaphoreWaitUntil(PlatSemaphore *semaphore, uint64_t deadlineNs) {
    if (!semaphore) {
        errno = EINVAL;
        return PLAT_WAIT_FAILED;
    }
    const timespec deadline = {static_cast<time_t>(deadlineNs / 1000000000ull),
                               static_cast<long>(deadlineNs % 1000000000ull)};
    return waitForCount(semaphore, &deadline, false);
}

void plat_semaphoreDestroy(PlatSemaphore **semaphore) {
    if (!semaphore || !*semaphore)
        return;
    pthread_cond_destroy(&(*semaphore)->condition);
    pthread_mutex_destroy(&(*semaphore)->mutex);
    delete *semaphore;
    *semaphore = nullptr;
}

// ---- Locks ----

struct PlatLock {
    pthread_mutex_t mutex;
};

PlatLock *plat_lockCreate() {
    PlatLock *lock = new (std::nothrow) PlatLock;
    if (!lock)
        return nullptr;
    // Priority inheritance: a real-time thread waiting for a lock that a normal thread holds
    // lends it its priority, so the load on the machine cannot keep the holder from releasing it.
    pthread_mutexattr_t attributes;
    const bool haveAttributes = pthread_mutexattr_init(&attributes) == 0;
    const bool inherit =
        haveAttributes && pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
    bool made = pthread_mutex_init(&lock->mutex, inherit ? &attributes : nullptr) == 0;
    if (!made && inherit)
        made = pthread_mutex_init(&lock->mutex, nullptr) == 0;
    if (haveAttributes)
        pthread_mutexattr_destroy(&attributes);
    if (!made) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void plat_lockAcquire(PlatLock *lock) {
    pthread_mutex_lock(&lock->mutex);
}

void plat_lockRelease(PlatLock *lock) {
    pthread_mutex_unlock(&lock->mutex);
}

void plat_lockDestroy(PlatLock **lock) {
    if (!lock || !*lock)
        return;
    pthread_mutex_destroy(&(*lock)->mutex);
    delete *lock;
    *lock = nullptr;
}

// ---- One-time initialisation ----

void plat_once(PlatOnce *once, void (*function)()) {
    if (__atomic_load_n(&once->state, __ATOMIC_ACQUIRE) == 2)
        return;
    long expected = 0;
    if (__atomic_compare_exchange_n(&once->state, &expected, 1L, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        function();
        __atomic_store_n(&once->state, 2L, __ATOMIC_RELEASE);
        return;
    }
    // Another thread runs it: yield for a while, then sleep in 1 ms steps.
    for (unsigned spins = 0; __atomic_load_n(&once->state, __ATOMIC_ACQUIRE) != 2; ++spins) {
        if (spins < 100)
            sched_yield();
        else
            plat_sleepMs(1);
    }
}

// ---- Per-thread error text ----

char *plat_threadErrorText() {
    static thread_local char text[PLAT_ERROR_TEXT_SIZE];
    return text;
}

// ---- Clocks and sleeping ----

uint64_t plat_monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void plat_systemTime(uint32_t *utcSeconds, uint32_t *microseconds) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (utcSeconds)
        *utcSeconds = static_cast<uint32_t>(now.tv_sec);
    if (microseconds)
        *microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
}

void plat_sleepMs(uint32_t ms) {
    timespec remaining = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool plat_highResolutionTimer() {
    return true;
}
