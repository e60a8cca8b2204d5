// The process entry of CorvaneSDRUpdater. On Windows a GUI-subsystem program with the wide entry
// point (no console window; the command line is read with the system's splitter); elsewhere a
// plain main.
#include "updater/main/entry.h"
#include "updater/platform/fatal_message.h"
#include "updater/platform/processes.h"

namespace {

int runProgram() {
    using namespace CorvaneSDR::updater;
    return runUpdater(commandLineArguments(), swapProcedures(), showErrorMessage);
}

} // namespace

#ifdef _WIN32
// The C runtime of a GUI program started with -municode calls this; the instance handles, the
// command line and the show flag are not needed (the arguments come from the system's splitter).
extern "C" int __stdcall wWinMain(void *, void *, wchar_t *, int) {
    return runProgram();
}
#else
int main() {
    return runProgram();
}
#endif
