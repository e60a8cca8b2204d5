// The one exit path of the waveform service once threads run.
// Any thread may call it. The first caller (or the thread that claimed the exit before) runs the
// exit hooks, gives queued output 0.4 s to reach standard output, and ends the process with its
// code (without running static destructors); a
// caller that comes later parks for ever, so two concurrent stops never race each other and the
// first reason and code win.
#pragma once

// Ends the process with `code`; never returns. Parks when another thread has entered or claimed
// the exit; the thread that claimed it (service_claimExit) goes on.
[[noreturn]] void service_exit(int code);

// Claims the one exit for the calling thread without ending the process yet, for a stop that
// ends it a little later (tc_stop's second of grace): every other thread's service_exit parks
// from now on, so the claimer's code wins. true for the claimer (also when it claims again);
// false when another thread claimed or entered the exit first (the caller must then park).
bool service_claimExit();

// Registers a function the first exiting caller runs before the process ends (capture files are
// flushed this way). At most 8; false when full. Register during start-up, before threads run.
// A hook must not wait without a deadline on anything that may be stuck.
bool service_onExit(void (*function)());

// True once some thread has entered or claimed the exit (later callers park there).
bool service_exiting();
