// The console thread: banner and prompt, then lines from the keyboard run as commands.
//
// Start-up waits for the first prompt (the ready semaphore); the thread then waits for the radio's
// handle before it reads a key, so commands typed early stay unread until the radio knows us.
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

namespace {

struct ConsoleStart {
    PlatSemaphore *ready;
    PlatSemaphore *handleReceived;
};

ConsoleStart g_start;   // written by console_start before the thread starts
ConsoleEditor g_editor; // console thread only

void printPrompt() {
    logPrintf("\n" ANSI_GREEN "Waveform -->" ANSI_TYPED);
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
            log_rawWrite(echo.bytes, echo.length);
        if (result == CONSOLE_EDITOR_LINE)
            return true;
        if (result == CONSOLE_EDITOR_END_OF_INPUT)
            return false;
    }
}

void consoleThread(void *) {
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
