// ANSI colour escapes for human-readable service output. Lines for the client (CORVANE_*) carry none.
#pragma once

#define ANSI_RED "\x1b[91m"         // errors
#define ANSI_GREEN "\x1b[92m"       // progress
#define ANSI_DARK_GREEN "\x1b[32m"  // progress, secondary
#define ANSI_YELLOW "\x1b[93m"      // warnings
#define ANSI_MAGENTA "\x1b[95m"     // radio events
#define ANSI_TYPED "\x1b[33m"       // the console's typed text
#define ANSI_RESET "\x1b[m"         // back to normal
#define ANSI_WHITE "\x1b[97m"       // back to normal (bright white)
