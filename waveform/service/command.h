// Command dispatcher: the one command table of the service, used by the interactive console (with
// --console) and by command lines the radio addresses to the waveform. Implemented in
// command_tokenizer.cpp (the tokeniser), command_dispatch.cpp (the table and its plain handlers)
// and command_slice.cpp (the slice command).
// Threads: the console thread and the command connection's receive thread, possibly at the same
// time; the handlers keep no state of their own and tokenizeCommand is pure.
#pragma once

#include "waveform/common/result.h"

#define COMMAND_MAX_WORDS 16

// Splits text in place into at most maxWords words at spaces and tabs, with double-quote grouping;
// returns the word count.
int tokenizeCommand(char *text, char **words, int maxWords);
// Prints "CMD Received = '<text>'", tokenises and runs the command; returns its result code.
// "exit"/"quit" end the process with code 0 and do not return.
ServiceResult dispatchCommand(char *text);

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
