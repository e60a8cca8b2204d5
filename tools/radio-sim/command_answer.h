// What radio-sim answers to one command of the service, with the per-command faults applied, and
// the two commands it reads for itself (the audio port, the answers to its own commands).
// Pure functions; single-threaded use.
#pragma once

#include "tools/radio-sim/command_check.h"
#include "tools/radio-sim/sim_options.h"

#include <cstdint>
#include <string>

enum class AnswerDrop { Keep, Close, Reset }; // what happens to the connection first

struct AnswerPlan {
    AnswerDrop drop = AnswerDrop::Keep;
    bool send = true;       // false: no answer
    bool late = false;      // send after the late-answer delay
    bool duplicate = false; // send twice
    std::string line;       // the answer with its line feed
    std::string fault;      // the faults applied, for the event log; empty: none
};

// The answer to command: "R<n>|0", the create answer with the stream ids (or the configured
// create response), then the faults configured for its number.
AnswerPlan commandAnswer_plan(const SimOptions &options, const CommandLine &command);
// "waveform set <name> udpport=<port>": true with the port (1..65535).
bool commandAnswer_udpPort(const std::string &text, uint16_t *port);
// "waveform response <k>|<code>": true with k and the code text.
bool commandAnswer_response(const std::string &text, uint32_t *number, std::string *code);
