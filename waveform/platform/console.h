// Platform layer: console keys without echo and raw writes to standard output.
// Called from the console thread only.
#pragma once

#include <cstddef>

// Waits for one key from the console and returns its character code (0..255), without echoing it.
// Returns -1 at end of input or when there is no console input.
int plat_consoleReadKey();
// Writes bytes to standard output at once, bypassing any lock; returns false on failure.
bool plat_consoleWrite(const char *bytes, size_t length);
// Puts the terminal back in the mode it had before a key read that is still waiting (POSIX turns
// echo off for the length of a read; Windows changes nothing). Any thread; plat_exitProcess calls
// it, so a process ended during a key read does not leave the terminal without echo.
void plat_consoleRestore();
