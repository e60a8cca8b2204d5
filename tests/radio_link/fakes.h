// Test doubles for what the command link calls above it (engine, console, stream), and a
// transcript that records, in order, the log output and every call the doubles receive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "waveform/common/result.h"

// What the doubles saw, in order: "print: <text without colour escapes>", "send: <command>",
// "engine: <call>", "dispatch: <text>", "route: <line>", "handle released".
extern std::vector<std::string> g_transcript;
// Starts a fresh transcript and captures logPrintf into it until the next call (or stopTranscript).
void startTranscript();
void stopTranscript();
// The log output captured since startTranscript, escapes removed, as one text.
std::string transcriptText();

// hal_listenerPort's answer.
extern uint16_t g_fakeListenerPort;
// dispatchCommand's answer: 0 for "help", RESULT_UNSUPPORTED for anything else (the real table's
// answers for these two cases).
ServiceResult fakeDispatch(char *text);
