// The command table's handlers as the dispatcher and the slice command share them.
// Threads: the console thread and the command connection's receive thread, possibly at the same
// time; the handlers keep no state of their own.
#pragma once

#include "waveform/common/result.h"

// The output descriptor a handler gets: always standard output.
#define COMMAND_OUTPUT 1

// A handler gets the output descriptor, the word count (at least 1) and the words (word 0 is the
// command word); it returns a result code.
typedef ServiceResult (*CommandHandler)(int output, int argc, char **argv);

struct ConsoleCommand {
    const char *word; // matched whole and case-sensitively
    CommandHandler handler;
};

// Writes text unchanged to the output descriptor (under the output lock, outside logPrintf's
// formatting).
void command_write(int output, const char *text);

// "slice <n> set|status|tx_select ...": 0 or RESULT_BAD_ARGUMENT.
ServiceResult command_slice(int output, int argc, char **argv);
