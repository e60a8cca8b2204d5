// Command line of corvane-dv-waveform: the option table, the parser that copies the stored
// options into the process environment, and the help text printed from the same table.
// Owns nothing global. Called once on the main thread at start-up, before any other module reads
// the environment. Never fails: an unknown argument prints "Unknown parameter - '%s'", a valued
// option written last prints "missing value for %s", and parsing goes on.
#pragma once

#include <string>

struct ServiceOptions {
    bool help = false;          // --help / -h
    bool version = false;       // --version
    bool console = false;       // --console
    bool probeSerial = false;   // --probe-serial
    std::string host;           // --host / --ip; empty: TALV_RADIO_ADDRESS
    std::string backend;        // --vocoder / --backend; empty: CORVANE_DV_VOCODER
    std::string mode;           // --mode; empty: CORVANE_DV_MODE
    std::string underlyingMode; // --underlying-mode; empty: CORVANE_DV_UNDERLYING_MODE
    std::string waveformName;   // --waveform-name; empty: CORVANE_DV_WAVEFORM_NAME
};

// Parses argv[1 ...]. Valued options take "--name=value" or "--name value" (the next argument,
// whatever it looks like); the last occurrence wins. Options stored into a variable (--serial,
// --mycall, --mycall-suffix, --urcall, --rpt1, --rpt2, --message) set it at once; an empty value
// removes it. A valued option with no value after it leaves its value and variable untouched.
ServiceOptions serviceOptions_parse(int argc, const char *const *argv);

// The value of a kept option, else the environment variable it stands beside ("" when neither).
std::string serviceOptions_orEnv(const std::string &value, const char *variable);

// Prints the usage: every option with the environment variable it feeds or stands beside, then the
// service's other environment settings by group and the exit codes. The first line is
// "Usage: corvane-dv-waveform [options]".
void serviceOptions_printHelp();
