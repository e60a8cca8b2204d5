// Test helper: standard input and output swapped for files or a pseudo-terminal, using the
// operating system's own calls (file descriptors, or the Win32 standard handles).
#pragma once

#include <cstddef>
#include <string>

// Makes a file holding `bytes` the process's standard input until test_stdinRestore.
bool test_stdinFromBytes(const char *path, const char *bytes, size_t length);
void test_stdinRestore();

// Sends standard output to a file until test_stdoutRestore, which returns what was written.
bool test_stdoutToFile(const char *path);
std::string test_stdoutRestore();

// Pseudo-terminal on standard input (POSIX only; false elsewhere). Typing writes to its master
// side; the echo is what the terminal wrote back within waitMs.
bool test_ttyBegin();
void test_ttyType(const char *text);
std::string test_ttyEcho(int waitMs);
// Whether the terminal is in its usual line mode with echo (ICANON and ECHO set).
bool test_ttyLineModeWithEcho();
void test_ttyEnd();
