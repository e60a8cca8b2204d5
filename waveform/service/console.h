// Operator console (with --console): reads keys, edits and recalls lines, and runs them through
// the command dispatcher (waveform/service/command.h).
// Owns: the console thread, its 512-byte line buffer and 96-byte recall buffer.
// Threads: console_start on the main thread; the console thread reads keys and runs commands.
#pragma once

struct PlatSemaphore;

// Starts the console thread: it prints the banner and the first prompt, releases `ready`, waits on
// `handleReceived`, then reads and runs lines. false when the thread cannot start.
bool console_start(PlatSemaphore *ready, PlatSemaphore *handleReceived);
