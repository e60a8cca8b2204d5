// startService: starts the long-running parts of the service in their fixed order (semaphores and
// locks, the engine, the console, the stream listener, the command connection); then the main
// thread's run loop until a stop signal.
// Owns: stopRequested (set by the stop handler of SIGINT/SIGTERM and the console's close events),
// the console-ready and handle-received semaphores.
// Main thread only. startService returns true when the service started, false (message printed)
// when the stream listener could not be started. A console thread that cannot start, or semaphores
// that cannot be created, end the process with code 1 and a CORVANE_DV_ERROR line.
#pragma once

bool startService(bool console, const char *host);

// Routes SIGINT and SIGTERM to the stop flag; call before startService so a signal during start-up
// is not lost.
void service_installStopHandler();
// Sleeps in 100 ms steps until the stop flag is set, then stops through tc_stop (exit code 1).
[[noreturn]] void service_runUntilStopped();
