// Platform layer, Win32: environment changes, stop signals and process exit (reading the
// environment is in process_common.cpp).
//
// The C runtime keeps its own copy of the environment beside the system's, so every change goes to
// both (_putenv_s and SetEnvironmentVariableA): getenv, plat_envGet and child processes then agree.
#include "waveform/platform/process.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "waveform/platform/process_internal.h"
#include "waveform/platform/terminal.h"

namespace {

volatile int *volatile g_stopFlag = nullptr; // set once before the handlers are installed

void onStopSignal(int signalNumber) {
    if (g_stopFlag)
        *g_stopFlag = 1;
    signal(signalNumber, onStopSignal); // the C runtime resets the handler before each call
}

// How long the handler holds a console-close, logoff or shutdown event: Windows allows about five
// seconds before it ends the process; the main thread needs up to 100 ms to see the flag and one
// second in its stop, so four seconds leave room on a loaded machine.
const DWORD CLOSE_EVENT_HOLD_MS = 4000;

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (g_stopFlag)
            *g_stopFlag = 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Returning ends the process at once: wait here for the orderly stop to end it instead.
        if (g_stopFlag)
            *g_stopFlag = 1;
        Sleep(CLOSE_EVENT_HOLD_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

bool plat_envSet(const char *name, const char *value) {
    if (!platProcess_envNameValid(name))
        return false;
    bool remove = !value || !*value;
    // _putenv_s with an empty value removes the variable from the runtime's copy.
    if (_putenv_s(name, remove ? "" : value) != 0)
        return false;
    if (!SetEnvironmentVariableA(name, remove ? nullptr : value))
        return remove && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return true;
}

bool plat_installStopHandler(volatile int *flag) {
    if (!flag)
        return false;
    g_stopFlag = flag;
    bool ok = signal(SIGINT, onStopSignal) != SIG_ERR;
    ok = signal(SIGTERM, onStopSignal) != SIG_ERR && ok;
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0 && ok;
}

bool plat_ignoreBrokenPipe() {
    return true; // a write to a closed pipe fails with an error; there is no signal to ignore
}

bool plat_localTime(PlatLocalTime *now) {
    if (!now)
        return false;
    memset(now, 0, sizeof *now);
    SYSTEMTIME local;
    GetLocalTime(&local);
    now->year = local.wYear;
    now->month = local.wMonth;
    now->day = local.wDay;
    now->hour = local.wHour;
    now->minute = local.wMinute;
    now->second = local.wSecond;
    return true;
}

void plat_exitProcess(int code) {
    plat_consoleRestore();
    fflush(stdout);
    ExitProcess(static_cast<UINT>(code));
}
