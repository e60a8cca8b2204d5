// Test helper: what the system says the calling thread's scheduling is, in the words of
// plat_threadRaisePriority's report ("sched_fifo:N", "nice:N", "time_critical", ...), read with
// the system's own calls. One header, a POSIX and a Win32 implementation.
#pragma once

#include <string>

// The calling thread's policy as seen by the system: POSIX "sched_fifo:<priority>" or
// "nice:<value>"; Windows "time_critical" or "priority:<n>".
std::string osPriority_current();
