// The one exit path of the waveform service once threads run.
// Any thread may call it. The first caller ends the process with its code (after flushing standard
// output, without running static destructors); a caller that comes later parks for ever, so two
// concurrent stops never race each other and the first reason and code win.
#pragma once

// Ends the process with `code`; never returns.
[[noreturn]] void service_exit(int code);

// Registers a function the first exiting caller runs before the process ends (capture files are
// flushed this way). At most 8; false when full. Register during start-up, before threads run.
bool service_onExit(void (*function)());

// True once some thread has entered service_exit (later callers park there).
bool service_exiting();
