// Command-line options of thumbdv-emu: the fault switches and the stable link path.
#pragma once

#include <string>

struct EmuOptions {
    unsigned baud = 0;            // answer only while the port runs at this rate; 0: any rate
    unsigned dropEvery = 0;       // the Nth, 2Nth, ... reply is not sent; 0: none dropped
    unsigned delayMs = 0;         // the device needs this long per reply
    unsigned garbageAfter = 0;    // replies after the Nth packet start with a bad byte; 0: never
    unsigned hangupAfter = 0;     // after the Nth packet the port is unplugged and plugged in again
    unsigned hangupPauseMs = 500; // how long the port stays away
    unsigned stallAfter = 0; // with stallMs: the stall begins after the Nth packet (0: at start)
    unsigned stallMs = 0;    // the device stops taking bytes for this long, once; 0: never
    bool silent = false;     // reads everything, answers nothing
    bool exitWithParent = false; // ends when the starting process dies (test harnesses)
    std::string linkPath;        // stable symlink to the current pty; empty: none
};

// Parses argv into options. Returns false after printing a message to standard error (or the
// usage, for --help, with *exitCode 0).
bool emuOptions_parse(int argc, char **argv, EmuOptions &options, int *exitCode);
