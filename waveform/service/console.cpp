// The console thread: banner and prompt, then lines from the keyboard run as commands.
//
// Start-up waits for the first prompt (the ready semaphore); the thread then waits for the radio's
// handle before it reads a key, so commands typed early stay unread until the radio knows us.
// On a terminal the console hooks the output (console_screen.h): a line printed while the operator
// types erases the open line and draws the prompt and the partial line again below it. A pipe or
// file gets plain lines.
// When the input ends (a closed pipe, no console) the thread parks for good instead of reading
// again: the rest of the service runs on, and the thread costs nothing.
#include "waveform/service/console.h"
#include "waveform/service/command.h"

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/platform/terminal.h"
#include "waveform/platform/thread.h"
#include "waveform/service/console_banner.h"
#include "waveform/service/console_editor.h"
#include "waveform/service/console_screen.h"

namespace {

struct ConsoleStart {
    PlatSemaphore *ready;
    PlatSemaphore *handleReceived;
};

ConsoleStart g_start;   // written by console_start before the thread starts
ConsoleEditor g_editor; // console thread only
ConsoleScreen g_screen; // under logPrintf's output lock, once the hook is set
ConsoleScreenWrites g_writes;

const char PROMPT[] = ANSI_GREEN "Waveform -->" ANSI_TYPED;

// Output hook: runs under the output lock, on the thread that emits.
void screenHook(void *, LogPieceKind kind, const char *bytes, size_t length, bool atLineStart,
                LogHookWrite write) {
    consoleScreen_piece(&g_screen, kind, bytes, length, atLineStart, &g_writes);
    if (g_writes.beforeLength)
        write(g_writes.before, g_writes.beforeLength, false);
    write(bytes, length, kind == LOG_PIECE_RAW || kind == LOG_PIECE_CONSOLE);
    if (g_writes.afterLength)
        write(g_writes.after, g_writes.afterLength, true);
}

void printPrompt() {
    logPrintf("\n");
    log_consoleWrite(PROMPT, sizeof PROMPT - 1);
}

[[noreturn]] void park() {
    for (;;)
        plat_sleepMs(60 * 1000);
}

// Reads keys until a line is entered; false at the end of input.
bool readLine() {
    for (;;) {
        ConsoleEcho echo;
        ConsoleEditorResult result = consoleEditor_key(&g_editor, plat_consoleReadKey(), &echo);
        if (echo.length > 0)
            log_consoleWrite(echo.bytes, echo.length);
        if (result == CONSOLE_EDITOR_LINE)
            return true;
        if (result == CONSOLE_EDITOR_END_OF_INPUT)
            return false;
    }
}

void consoleThread(void *) {
    if (plat_stdoutIsTerminal()) {
        consoleScreen_init(&g_screen);
        log_setHook(screenHook, nullptr);
    }
    console_printBanner();
    printPrompt();
    plat_semaphoreRelease(g_start.ready);
    plat_semaphoreWait(g_start.handleReceived, PLAT_WAIT_FOREVER);
    consoleEditor_init(&g_editor);
    for (;;) {
        if (!readLine())
            park();
        dispatchCommand(g_editor.line);
        printPrompt();
    }
}

} // namespace

bool console_start(PlatSemaphore *ready, PlatSemaphore *handleReceived) {
    g_start = {ready, handleReceived};
    PlatThread *thread = plat_threadStart(consoleThread, nullptr);
    if (!thread)
        return false;
    plat_threadDetach(&thread);
    return true;
}
