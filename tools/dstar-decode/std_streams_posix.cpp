// Standard streams on POSIX: streams carry bytes unchanged; a terminal is a tty.
#include "tools/dstar-decode/std_streams.h"

#include <unistd.h>

bool stdStreams_setBinary(FILE *) {
    return true;
}

bool stdStreams_stdinIsInteractive() {
    return isatty(STDIN_FILENO) == 1;
}
