// Platform layer, POSIX: process environment, stop signals and process exit.
#include "waveform/platform/process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "waveform/platform/console.h"

namespace {

bool validName(const char *name) {
    return name && *name && !strchr(name, '=');
}

volatile int *volatile g_stopFlag = nullptr; // set once before the handlers are installed

void onStopSignal(int) {
    if (g_stopFlag)
        *g_stopFlag = 1;
}

} // namespace

bool plat_envGet(const char *name, std::string &value) {
    const char *text = validName(name) ? getenv(name) : nullptr;
    if (!text || !*text) {
        value.clear();
        return false;
    }
    value = text;
    return true;
}

bool plat_envSet(const char *name, const char *value) {
    if (!validName(name))
        return false;
    if (!value || !*value)
        return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

bool plat_envUnset(const char *name) {
    return plat_envSet(name, nullptr);
}

bool plat_envLookup(const char *name, std::string &value) {
    const char *text = validName(name) ? getenv(name) : nullptr;
    if (!text) {
        value.clear();
        return false;
    }
    value = text;
    return true;
}

bool plat_installStopHandler(volatile int *flag) {
    if (!flag)
        return false;
    g_stopFlag = flag;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool plat_localTime(PlatLocalTime *now) {
    if (!now)
        return false;
    memset(now, 0, sizeof *now);
    time_t seconds = time(nullptr);
    struct tm local;
    if (seconds == static_cast<time_t>(-1) || !localtime_r(&seconds, &local))
        return false;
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
    _exit(code);
}
