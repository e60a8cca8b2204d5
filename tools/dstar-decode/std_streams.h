// Standard streams of the D-STAR tools: binary mode for audio on standard input or output, and
// whether standard input is an interactive terminal (the decoder then shows its usage instead of
// waiting for audio typed at the keyboard). POSIX and Win32 implementations chosen at build time;
// the only operating-system calls of these tools.
#pragma once

#include <cstdio>

// Switches stdin or stdout to binary mode (no line-end translation). false when the system refuses.
bool stdStreams_setBinary(FILE *stream);
// True when standard input is an interactive terminal.
bool stdStreams_stdinIsInteractive();
