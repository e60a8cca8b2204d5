// Command line of dstar-decode: the options record, its parser and the usage and help texts.
#pragma once

enum class Polarity { Automatic, Normal, Inverted };

struct DecodeOptions {
    Polarity polarity = Polarity::Automatic;
    bool lateEntry = true;
    bool plainChain = false; // the plain demodulator instead of the improved receive chain
    bool rate48k = false;
    bool s16 = false;
    bool rateGiven = false;     // --rate named: it overrides a WAV header's rate
    bool formatGiven = false;   // --format named: it overrides a WAV header's sample format
    const char *path = nullptr; // nullptr: standard input, not named on the command line
};

// Parses argv. Returns -1 when the program should go on, else the exit code: 0 after printing the
// help to standard output (-h, --help), 2 after printing what is wrong and the usage to standard
// error.
int decodeOptions_parse(int argc, char **argv, DecodeOptions *options);

// The short usage lines, for standard error.
extern const char DECODE_USAGE[];
