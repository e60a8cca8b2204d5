// Platform layer: the terminal the service runs in: console keys without echo, raw writes to
// standard output, the Windows console modes, and the standard streams of the command-line tools
// (binary mode, whether standard input is a terminal).
// The key functions are called from the console thread only; the stream functions from any thread
// before the stream is used.
#pragma once

#include <cstddef>
#include <cstdio>

// Waits for one key from the console and returns its character code (0..255), without echoing it.
// Returns -1 at end of input or when there is no console input.
int plat_consoleReadKey();
// Writes bytes to standard output at once, bypassing any lock; returns false on failure.
bool plat_consoleWrite(const char *bytes, size_t length);
// Writes bytes to standard output's descriptor with the C library's line-end translation but not
// its stream buffer or stream lock (POSIX write, Windows _write), so a write stuck on a full pipe
// never holds a lock that the exit path's flush of stdout would wait for. false on failure.
bool plat_stdoutWrite(const char *bytes, size_t length);
// Lets a Windows console draw the service's colour and cursor escapes (virtual-terminal output)
// when standard output is a console; nothing when it is a pipe or file, nothing on POSIX.
// plat_consoleRestore puts the previous mode back. Main thread, at start-up.
void plat_consoleEnableEscapes();
// Puts the terminal back in the mode it had before a key read that is still waiting (POSIX turns
// echo off for the length of a read; Windows changes nothing). Any thread; plat_exitProcess calls
// it, so a process ended during a key read does not leave the terminal without echo.
void plat_consoleRestore();
// Switches stdin or stdout to binary mode (no line-end translation on Windows; nothing to do on
// POSIX). false when the system refuses.
bool plat_stdioSetBinary(FILE *stream);
// True when standard output is a terminal (a console screen buffer on Windows, a tty on POSIX),
// not a file or pipe.
bool plat_stdoutIsTerminal();
// True when standard input is an interactive terminal (a console input buffer on Windows, a tty on
// POSIX), not a file, pipe or null device.
bool plat_stdinIsInteractive();
