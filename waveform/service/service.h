// startService: starts the long-running parts of the service in their fixed order (semaphores and
// locks, the engine, the console, the stream listener, the command connection).
// Main thread only. Returns true when the service started, false (message printed) when the stream
// listener could not be started.
#pragma once

bool startService(bool console, const char *host);
