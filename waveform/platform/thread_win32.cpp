// Platform layer, Win32: threads, counting semaphores, locks, once, per-thread error text, clocks.
//
// Semaphores are kernel semaphores (their waits use the system's interval timer, which a change of
// the wall clock does not move), locks are slim reader/writer locks taken exclusively, and the
// precise system clock is looked up at run time because Windows 7 lacks it. plat_once is a small
// state machine on the record's own word: the first caller moves it 0 -> 1, runs the function and
// stores 2; everyone else waits until it reads 2.
#include "waveform/platform/thread.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <new>

// ---- Threads ----

struct PlatThread {
    HANDLE handle;
};

namespace {

// Owned by the new thread, which frees it before it calls the function, so a detached thread
// needs nothing from its handle.
struct ThreadStart {
    PlatThreadFunction function;
    void *argument;
};

DWORD WINAPI threadMain(LPVOID raw) {
    ThreadStart *start = static_cast<ThreadStart *>(raw);
    PlatThreadFunction function = start->function;
    void *argument = start->argument;
    delete start;
    function(argument);
    return 0;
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
    thread->handle = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
    if (!thread->handle) {
        delete thread;
        delete start;
        errno = EAGAIN;
        return nullptr;
    }
    return thread;
}

void plat_threadJoin(PlatThread **thread) {
    if (!thread || !*thread)
        return;
    WaitForSingleObject((*thread)->handle, INFINITE);
    CloseHandle((*thread)->handle);
    delete *thread;
    *thread = nullptr;
}

void plat_threadDetach(PlatThread **thread) {
    if (!thread || !*thread)
        return;
    CloseHandle((*thread)->handle);
    delete *thread;
    *thread = nullptr;
}

// avrt is loaded at run time: the multimedia class scheduler may be missing (servers, Wine
// builds without it), and the thread priority alone is still worth having then.
bool plat_threadRaisePriority(char *granted, size_t size) {
    typedef HANDLE(WINAPI * SetCharacteristics)(LPCWSTR task, LPDWORD index);
    bool mmcss = false;
    HMODULE avrt = LoadLibraryW(L"avrt.dll");
    if (avrt) {
        SetCharacteristics set = reinterpret_cast<SetCharacteristics>(
            reinterpret_cast<void *>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
        DWORD index = 0;
        mmcss = set && set(L"Pro Audio", &index) != nullptr;
    }
    const bool critical = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (mmcss && critical)
        snprintf(granted, size, "mmcss:Pro Audio,time_critical");
    else if (mmcss)
        snprintf(granted, size, "mmcss:Pro Audio");
    else if (critical)
        snprintf(granted, size, "time_critical");
    else
        snprintf(granted, size, "none");
    return mmcss || critical;
}

// ---- Counting semaphores ----

struct PlatSemaphore {
    HANDLE handle;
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
    semaphore->handle =
        CreateSemaphoreW(nullptr, static_cast<LONG>(initialCount), PLAT_SEMAPHORE_MAX, nullptr);
    if (!semaphore->handle) {
        delete semaphore;
        errno = EIO;
        return nullptr;
    }
    return semaphore;
}

bool plat_semaphoreRelease(PlatSemaphore *semaphore) {
    if (!semaphore) {
        errno = EINVAL;
        return false;
    }
    if (!ReleaseSemaphore(semaphore->handle, 1, nullptr)) {
        errno = EIO;
        return false;
    }
    return true;
}

PlatWaitResult plat_semaphoreWait(PlatSemaphore *semaphore, uint32_t timeoutMs) {
    if (!semaphore) {
        errno = EINVAL;
        return PLAT_WAIT_FAILED;
    }
    DWORD timeout = timeoutMs == PLAT_WAIT_FOREVER ? INFINITE : static_cast<DWORD>(timeoutMs);
    switch (WaitForSingleObject(semaphore->handle, timeout)) {
    case WAIT_OBJECT_0:
        return PLAT_WAIT_SIGNALED;
    case WAIT_TIMEOUT:
        return PLAT_WAIT_TIMEOUT;
    default:
        errno = EIO;
        return PLAT_WAIT_FAILED;
    }
}

PlatWaitResult plat_semaphoreWaitUntil(PlatSemaphore *semaphore, uint64_t deadlineNs) {
    if (!semaphore) {
        errno = EINVAL;
        return PLAT_WAIT_FAILED;
    }
    // Waits are in whole milliseconds: round up, and wait again after an early time-out.
    for (;;) {
        const uint64_t now = plat_monotonicNs();
        const uint64_t left = deadlineNs > now ? deadlineNs - now : 0;
        const uint64_t ms = (left + 999999ull) / 1000000ull;
        const DWORD timeout = ms > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<DWORD>(ms);
        switch (WaitForSingleObject(semaphore->handle, timeout)) {
        case WAIT_OBJECT_0:
            return PLAT_WAIT_SIGNALED;
        case WAIT_TIMEOUT:
            if (timeout == 0 || plat_monotonicNs() >= deadlineNs)
                return PLAT_WAIT_TIMEOUT;
            break;
        default:
            errno = EIO;
            return PLAT_WAIT_FAILED;
        }
    }
}

void plat_semaphoreDestroy(PlatSemaphore **semaphore) {
    if (!semaphore || !*semaphore)
        return;
    CloseHandle((*semaphore)->handle);
    delete *semaphore;
    *semaphore = nullptr;
}

// ---- Locks ----

struct PlatLock {
    SRWLOCK lock;
};

PlatLock *plat_lockCreate() {
    PlatLock *lock = new (std::nothrow) PlatLock;
    if (!lock)
        return nullptr;
    InitializeSRWLock(&lock->lock);
    return lock;
}

void plat_lockAcquire(PlatLock *lock) {
    AcquireSRWLockExclusive(&lock->lock);
}

void plat_lockRelease(PlatLock *lock) {
    ReleaseSRWLockExclusive(&lock->lock);
}

void plat_lockDestroy(PlatLock **lock) {
    if (!lock || !*lock)
        return;
    delete *lock;
    *lock = nullptr;
}

// ---- One-time initialisation ----

void plat_once(PlatOnce *once, void (*function)()) {
    static_assert(sizeof(long) == sizeof(LONG), "PlatOnce::state must be a LONG");
    volatile LONG *state = reinterpret_cast<volatile LONG *>(&once->state);
    if (InterlockedCompareExchange(state, 2, 2) == 2)
        return;
    if (InterlockedCompareExchange(state, 1, 0) == 0) {
        function();
        InterlockedExchange(state, 2);
        return;
    }
    // Another thread runs it: yield for a while, then sleep in 1 ms steps.
    for (unsigned spins = 0; InterlockedCompareExchange(state, 2, 2) != 2; ++spins)
        Sleep(spins < 100 ? 0 : 1);
}

// ---- Per-thread error text ----

char *plat_threadErrorText() {
    static thread_local char text[PLAT_ERROR_TEXT_SIZE];
    return text;
}

// ---- Clocks and sleeping ----

uint64_t plat_monotonicNs() {
    static const uint64_t perSecond = [] { // counts per second, fixed at boot
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<uint64_t>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return ticks / perSecond * 1000000000ull + ticks % perSecond * 1000000000ull / perSecond;
}

namespace {

typedef VOID(WINAPI *GetFileTimeFunction)(LPFILETIME);
GetFileTimeFunction g_getSystemTime = nullptr; // precise where the system has it
PlatOnce g_systemTimeOnce = PLAT_ONCE_INIT;

void findSystemTimeFunction() {
    g_getSystemTime = GetSystemTimeAsFileTime;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC precise = kernel ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    if (precise)
        g_getSystemTime =
            reinterpret_cast<GetFileTimeFunction>(reinterpret_cast<void (*)()>(precise));
}

} // namespace

void plat_systemTime(uint32_t *utcSeconds, uint32_t *microseconds) {
    plat_once(&g_systemTimeOnce, findSystemTimeFunction);
    FILETIME fileTime;
    g_getSystemTime(&fileTime);
    // 100 ns units since 1601-01-01; 1970-01-01 is 11644473600 s later.
    uint64_t units =
        (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    uint64_t sinceEpoch = units - 116444736000000000ull;
    if (utcSeconds)
        *utcSeconds = static_cast<uint32_t>(sinceEpoch / 10000000ull);
    if (microseconds)
        *microseconds = static_cast<uint32_t>(sinceEpoch % 10000000ull / 10);
}

void plat_sleepMs(uint32_t ms) {
    Sleep(ms);
}

namespace {

typedef UINT(WINAPI *TimeBeginPeriodFunction)(UINT);
PlatOnce g_timerOnce = PLAT_ONCE_INIT;
bool g_timerFine = false;

// winmm.dll is loaded at run time, so the service links no multimedia library for one call.
void raiseTimerResolution() {
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    FARPROC begin = winmm ? GetProcAddress(winmm, "timeBeginPeriod") : nullptr;
    if (begin)
        g_timerFine = reinterpret_cast<TimeBeginPeriodFunction>(
                          reinterpret_cast<void (*)()>(begin))(1) == 0; // TIMERR_NOERROR
}

} // namespace

bool plat_highResolutionTimer() {
    plat_once(&g_timerOnce, raiseTimerResolution);
    return g_timerFine;
}
