// Standard streams on Windows: the C runtime translates line ends in text mode, so audio needs
// binary mode; a terminal is a console input buffer (a redirected file, pipe or NUL is not one).
#include "tools/dstar-decode/std_streams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

bool stdStreams_setBinary(FILE *stream) {
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

bool stdStreams_stdinIsInteractive() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}
