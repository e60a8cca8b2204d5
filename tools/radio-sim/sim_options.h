// Command line of radio-sim: addresses, answers, audio, scenario, recording and faults.
// Parsed once on the main thread before anything starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/radio-sim/audio_impair.h"

// Faults for one command number of the service (the n of "C<n>|").
struct CommandFault {
    bool noAnswer = false;  // never answered
    bool late = false;      // answered after SimOptions::lateAnswerMs
    bool malformed = false; // answered "R<n>" without a bar
    bool duplicate = false; // answered twice
    bool closeAt = false;   // orderly close on receipt, before any answer
    bool resetAt = false;   // connection reset on receipt, before any answer
    bool hasCode = false;   // answered "R<n>|<code>|<message>"
    std::string code;       // hexadecimal digits as given
    std::string message;
};

enum StreamIndex { STREAM_RX_IN = 0, STREAM_TX_IN = 1, STREAM_RX_OUT = 2, STREAM_TX_OUT = 3 };

struct SimOptions {
    std::string addr;        // IPv4 address the command and audio sockets bind to
    uint16_t tcpPort = 4992; // command API
    uint16_t udpPort = 4991; // audio from the service
    std::string foreignAddr; // source of "udp foreign" packets; empty: derived from addr
    std::string recordDir;   // empty: nothing recorded
    uint32_t handle = 0x2A3B4C5D;
    std::string versionLine = "V3.8.21.1";
    uint32_t streamIds[4] = {0x40000001, 0x40000000, 0x40000011, 0x40000010}; // StreamIndex order
    bool hasCreateResponse = false;
    std::string createResponse; // the create answer is "R<n>|" + this
    std::string rxAudio;        // f32le 24 kHz mono file played on the receive input
    unsigned rxDelayMs = 500;   // after ready
    bool rxNegate = false;
    float rxGain = 1.0f;      // applies to --rx-audio and play-rx files
    AudioImpairment rxImpair; // offset, drift and noise on --rx-audio and play-rx files
    std::string micAudio;     // f32le 24 kHz mono file played on the transmit input
    bool echo = false;        // play the service's transmit output back after a transmission
    std::string scenario;     // scenario file
    std::map<uint32_t, CommandFault> faults;
    unsigned lateAnswerMs = 6000;
    std::vector<std::string> greetingRaw; // decoded bytes sent after the V and H lines
    unsigned floodNoEol = 0;              // bytes sent without a line end after the greeting
    bool byteByByte = false;              // every line written one byte per send
    unsigned byteGapUs = 1000;            // pause between those sends
    bool stay = false;                    // keep listening after a disconnect
    double durationS = 0;                 // 0: no limit
};

// Parses argv. Returns false when the program should end at once with *exitCode: 0 after --help,
// 2 after a message on standard error for a bad command line.
bool simOptions_parse(int argc, char **argv, SimOptions *options, int *exitCode);
// Writes the full usage: every option, the scenario format and the recorded files.
void simOptions_usage(FILE *to);
