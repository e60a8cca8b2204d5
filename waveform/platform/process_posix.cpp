// Platform layer, POSIX: environment changes, stop signals and process exit (reading the
// environment is in process_common.cpp).
#include "waveform/platform/process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "waveform/platform/process_internal.h"
#include "waveform/platform/terminal.h"

namespace {

volatile int *volatile g_stopFlag = nullptr; // set once before the handlers are installed

// Can interrupt the program at almost any point, so it does nothing but store to the flag;
// allocating or printing here could deadlock.
void onStopSignal(int) {
    if (g_stopFlag)
        *g_stopFlag = 1;
}

} // namespace

bool plat_envSet(const char *name, const char *value) {
    if (!platProcess_envNameValid(name))
        return false;
    // plat_envUnset arrives here with a null value; unsetenv also succeeds when the variable was
    // not set.
    if (!value || !*value)
        return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

bool plat_installStopHandler(volatile int *flag) {
    if (!flag)
        return false;
    g_stopFlag = flag;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes many interrupted system calls, so blocked code may not notice a stop
    // through EINTR; the flag has to be checked.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool plat_ignoreBrokenPipe() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool plat_localTime(PlatLocalTime *now) {
    if (!now)
        return false;
    memset(now, 0, sizeof *now);
    time_t seconds = time(nullptr);
    struct tm local;
    if (seconds == static_cast<time_t>(-1) || !localtime_r(&seconds, &local))
        return false;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    now->year = local.tm_year + 1900;
    now->month = local.tm_mon + 1;
    now->day = local.tm_mday;
    now->hour = local.tm_hour;
    now->minute = local.tm_min;
    now->second = local.tm_sec;
    return true;
}

void plat_exitProcess(int code) {
    plat_consoleRestore();
    fflush(stdout);
    // _exit runs no atexit handlers and flushes no stdio buffers, hence the explicit steps above.
    _exit(code);
}
