// Operator console and command dispatcher: the one command table of the service, used by the
// interactive console (with --console) and by command lines the radio addresses to the waveform.
// Owns: the console thread, its 512-byte line buffer and 96-byte recall buffer.
// Threads: console_start on the main thread; the console thread reads keys and runs commands;
// dispatchCommand also runs on the command connection's receive thread (the handlers are safe on
// both); tokenizeCommand is pure.
#pragma once

#include "waveform/common/result.h"

struct PlatSemaphore;

#define COMMAND_MAX_WORDS 16

// Splits text in place into at most maxWords words at spaces and tabs, with double-quote grouping;
// returns the word count.
int tokenizeCommand(char *text, char **words, int maxWords);
// Prints "CMD Received = '<text>'", tokenises and runs the command; returns its result code.
// "exit"/"quit" end the process with code 0 and do not return.
ServiceResult dispatchCommand(char *text);
// Starts the console thread: it prints the banner and the first prompt, releases `ready`, waits on
// `handleReceived`, then reads and runs lines. false when the thread cannot start.
bool console_start(PlatSemaphore *ready, PlatSemaphore *handleReceived);
