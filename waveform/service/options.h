// Command line of corvane-dv-waveform: the option table and the parser that copies the stored
// options into the process environment.
// Owns nothing global. Called once on the main thread at start-up, before any other module reads
// the environment. Never fails: an unknown argument prints "Unknown parameter - '%s'" and parsing
// goes on.
#pragma once

#include <string>

struct ServiceOptions {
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
// removes it.
ServiceOptions serviceOptions_parse(int argc, const char *const *argv);

// The value of a kept option, else the environment variable it stands beside ("" when neither).
std::string serviceOptions_orEnv(const std::string &value, const char *variable);
