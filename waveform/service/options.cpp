// Command-line options of corvane-dv-waveform, as a table, and the help printed from it.
#include "waveform/service/options.h"

#include <cstring>
#include <vector>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"

namespace {

// A switch without a value. The parser and the help loop both walk the table of these records, so
// a new row is recognised and documented with no other change here.
struct Flag {
    const char *name;
    const char *alias; // nullptr: none
    // A pointer to member lets one loop set any switch: the parser writes true through it and
    // never false, so naming a switch twice changes nothing.
    bool ServiceOptions::*field;
    const char *help;
};

const Flag FLAGS[] = {
    {"--help", "-h", &ServiceOptions::help, "print this help and exit"},
    {"--version", nullptr, &ServiceOptions::version, "print the version and exit"},
    {"--console", nullptr, &ServiceOptions::console, "start the operator console"},
    {"--probe-serial", nullptr, &ServiceOptions::probeSerial,
     "open and identify the vocoder dongle once, then exit (0 found, 3 not)"},
};

// A valued option either keeps its value in ServiceOptions (the variable is read when the value is
// absent or empty) or is stored straight into its environment variable.
struct ValuedOption {
    const char *name;
    const char *alias;                  // nullptr: none
    std::string ServiceOptions::*field; // kept value; nullptr when stored into `variable`
    // For a kept value the parser leaves this variable alone and only the help prints it, after
    // "else". serviceOptions_orEnv gets its variable name from its caller, not from this table, so
    // the two have to agree.
    const char *variable;               // the variable it stands beside or is stored into
    const char *valueName;              // for the help
    const char *help;
};

// In the order they are tried (an alias right after its name).
const ValuedOption VALUED_OPTIONS[] = {
    {"--host", "--ip", &ServiceOptions::host, "TALV_RADIO_ADDRESS", "HOST",
     "radio host name or address"},
    {"--serial", nullptr, nullptr, "CORVANE_DV_THUMBDV_SERIAL", "PORT",
     "vocoder dongle serial port (COM3, /dev/ttyUSB0)"},
    {"--vocoder", "--backend", &ServiceOptions::backend, "CORVANE_DV_VOCODER", "NAME",
     "vocoder backend: thumbdv (the default)"},
    {"--mycall", nullptr, nullptr, "CORVANE_DSTAR_MYCALL", "CALL",
     "own call sign, 3 to 8 of A-Z 0-9 (required)"},
    {"--mycall-suffix", nullptr, nullptr, "CORVANE_DSTAR_MYCALL_SUFFIX", "TEXT",
     "call sign suffix, up to 4 of A-Z 0-9"},
    {"--urcall", nullptr, nullptr, "CORVANE_DSTAR_URCALL", "CALL", "destination (CQCQCQ)"},
    {"--rpt1", nullptr, nullptr, "CORVANE_DSTAR_RPT1", "CALL", "repeater routing 1 (DIRECT)"},
    {"--rpt2", nullptr, nullptr, "CORVANE_DSTAR_RPT2", "CALL", "repeater routing 2 (DIRECT)"},
    {"--message", nullptr, nullptr, "CORVANE_DSTAR_MESSAGE", "TEXT",
     "text message, up to 20 printable characters, no '|'"},
    {"--mode", nullptr, &ServiceOptions::mode, "CORVANE_DV_MODE", "MODE",
     "registration mode: DSTR"},
    {"--underlying-mode", nullptr, &ServiceOptions::underlyingMode, "CORVANE_DV_UNDERLYING_MODE",
     "MODE", "underlying radio mode: DFM"},
    {"--waveform-name", nullptr, &ServiceOptions::waveformName, "CORVANE_DV_WAVEFORM_NAME", "NAME",
     "waveform name: CorvaneDStar"},
};

// The settings that no option feeds, by what they steer.
struct EnvGroup {
    // Used by the help only; the parser never looks at these names.
    const char *title;
    // Entries must be parted by a comma and one space, because splitWords cuts there. Blanks
    // inside an entry do not split it, so a remark in brackets stays on the line of its variable.
    const char *variables;
};

const EnvGroup ENV_GROUPS[] = {
    {"dongle", "THUMBDV_SERIAL (the port when the one above is unset), CORVANE_DV_FAIL_FAST"},
    {"transmit", "CORVANE_DSTAR_TX_INVERT, CORVANE_DSTAR_TX_NULL_AMBE, CORVANE_DSTAR_TX_GAIN, "
                 "CORVANE_DSTAR_TX_PREAMBLE_MS"},
    {"receive", "CORVANE_DSTAR_RX_SYNC_MAX_ERRORS, CORVANE_DSTAR_RX_SYNC_MISS_LIMIT, "
                "CORVANE_DSTAR_RX_SYNC_REALIGN_BITS, CORVANE_DSTAR_RX_FILTER, "
                "CORVANE_DSTAR_RX_GAP_FILL, CORVANE_DSTAR_RX_LATE_ENTRY"},
    {"diagnostics", "CORVANE_DSTAR_VERBOSE_DIAG (with serial dumps), "
                    "CORVANE_DSTAR_VERBOSE_RX_IDLE_DIAG, CORVANE_DV_DIAG_SETUP, "
                    "CORVANE_DSTAR_DIAG_VITA_TIMING, CORVANE_DSTAR_DIAG_RX_TIMING, "
                    "CORVANE_DSTAR_DIAG_RX_TURNAROUND, CORVANE_DSTAR_DIAG_SYNC_TIMING"},
    {"captures", "CORVANE_DSTAR_CAPTURE_RX_PATH, CORVANE_DSTAR_CAPTURE_TX_PATH, "
                 "CORVANE_DSTAR_CAPTURE_RX_META_PATH"},
};

// Where the descriptions of the options and of the setting groups start, and the line width.
const size_t OPTION_COLUMN = 29;
// The longest title, "diagnostics", takes 15 columns with its indent and gap, so every description
// starts in the same column.
const size_t GROUP_COLUMN = 16;
const size_t HELP_WIDTH = 79;

// Compares the whole argument, so "--console=1" does not match "--console". The alias is tested
// first because strcmp must not be given a null pointer.
bool isOption(const char *argument, const char *name, const char *alias) {
    return strcmp(argument, name) == 0 || (alias && strcmp(argument, alias) == 0);
}

// "--name=value": the value after '='; nullptr when the argument is not this option in that form.
const char *inlineValue(const char *argument, const char *name) {
    // Lets the caller pass an option's alias without checking whether it has one.
    if (!name)
        return nullptr;
    size_t n = strlen(name);
    // When the first n characters match, argument[n] exists, if only as the terminator. The '='
    // test keeps a longer name apart: "--mycall-suffix=X" begins with "--mycall", but its
    // character 8 is '-', so it is no match. "--host=" gives a pointer to an empty string, not
    // nullptr, and so counts as a value.
    return strncmp(argument, name, n) == 0 && argument[n] == '=' ? argument + n + 1 : nullptr;
}

// Applying an option again replaces the earlier value, so for a repeated option kept in
// ServiceOptions the last one wins.
void apply(ServiceOptions &options, const ValuedOption &option, const char *value) {
    if (option.field)
        options.*option.field = value;
    else
        plat_envSet(option.variable, value); // a failure leaves the inherited value
}

// Splits text into words at `separator` (kept at the end of each word but the last).
void splitWords(const std::string &text, const char *separator, std::vector<std::string> &words) {
    size_t n = strlen(separator), start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            words.push_back(text.substr(start));
            return;
        }
        // Drops only the last character of the separator. With " " nothing of it is left on the
        // word; with ", " the comma stays: "A, B" has at = 1 and n = 2, so the first word is
        // substr(0, 2) = "A," and the next search starts at 3.
        words.push_back(text.substr(start, at - start + n - 1));
        start = at + n;
    }
}

// Prints the title and the words from `column` on, as many on a line as fit in HELP_WIDTH.
void printWrapped(const char *title, size_t column, const std::vector<std::string> &words) {
    std::string line = std::string("  ") + title + "  ";
    // Only pads: resizing a longer title to the column would cut it. "--vocoder, --backend NAME"
    // is 25 characters and fills exactly 29 with indent and gap; a longer one would push its first
    // description line to the right.
    if (line.size() < column)
        line.resize(column, ' ');
    bool lineEmpty = true;
    for (const std::string &word : words) {
        // The 1 is the blank before the word. A line of 70 takes a word of 8 (79 in all), while
        // one of 9 moves to the next line. The first word on a line is never wrapped, so a word
        // too long for the width is printed over it instead of leaving an empty line.
        if (!lineEmpty && line.size() + 1 + word.size() > HELP_WIDTH) {
            logPrintf("%s\n", line.c_str());
            line.assign(column, ' ');
            lineEmpty = true;
        }
        if (!lineEmpty)
            line += ' ';
        line += word;
        lineEmpty = false;
    }
    // The loop prints a line only when the next word does not fit, so the last one is still
    // pending here.
    logPrintf("%s\n", line.c_str());
}

} // namespace

ServiceOptions serviceOptions_parse(int argc, const char *const *argv) {
    ServiceOptions options;
    // Starts at 1 because argv[0] is the program name.
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        bool matched = false;
        for (const Flag &flag : FLAGS) {
            if (isOption(argument, flag.name, flag.alias)) {
                options.*flag.field = true;
                matched = true;
                break;
            }
        }
        // Reached only when no switch matched, and stops at the first option that does. The "="
        // form is tried under both names before the two-argument form.
        for (size_t k = 0; !matched && k < sizeof(VALUED_OPTIONS) / sizeof(VALUED_OPTIONS[0]);
             k++) {
            const ValuedOption &option = VALUED_OPTIONS[k];
            const char *value = inlineValue(argument, option.name);
            if (!value)
                value = inlineValue(argument, option.alias);
            if (value) {
                apply(options, option, value);
                matched = true;
            } else if (isOption(argument, option.name, option.alias)) {
                // The next argument is taken as the value whatever it looks like, even with
                // leading dashes, and ++i keeps the outer loop from parsing it again. A name that
                // comes last is reported and its setting stays as it was.
                if (i + 1 < argc)
                    apply(options, option, argv[++i]);
                else
                    logPrintf("missing value for %s\n", argument);
                // Set even when the value is missing, so the argument is not reported a second
                // time as unknown.
                matched = true;
            }
        }
        // An unknown argument is logged and skipped; parsing goes on with the next one.
        if (!matched)
            logPrintf("Unknown parameter - '%s'\n", argument);
    }
    return options;
}

// An empty value counts as not given, so "--host=" and no --host at all both lead to the variable.
std::string serviceOptions_orEnv(const std::string &value, const char *variable) {
    if (!value.empty())
        return value;
    // The result of plat_envGet is not checked; the string starts empty, and whatever the call
    // leaves in it is returned.
    std::string fromEnv;
    plat_envGet(variable, fromEnv);
    return fromEnv;
}

void serviceOptions_printHelp() {
    logPrintf("Usage: corvane-dv-waveform [options]\n"
              "D-STAR digital-voice waveform service for a networked SDR radio.\n"
              "A valued option is written \"--name value\" or \"--name=value\". A non-empty\n"
              "value wins over the variable named beside it: \"sets\" stores the value into\n"
              "the variable (an empty value removes it), \"else\" reads the variable when the\n"
              "option is absent or empty.\n\n");
    for (const Flag &flag : FLAGS) {
        std::string names = flag.name;
        if (flag.alias)
            names = names + ", " + flag.alias;
        std::vector<std::string> words;
        splitWords(flag.help, " ", words);
        printWrapped(names.c_str(), OPTION_COLUMN, words);
    }
    for (const ValuedOption &option : VALUED_OPTIONS) {
        std::string names = option.name;
        if (option.alias)
            names = names + ", " + option.alias;
        names = names + " " + option.valueName;
        std::vector<std::string> words;
        // The semicolon joins the last word of the description and parts it from the variable note
        // that follows.
        splitWords(std::string(option.help) + ";", " ", words);
        // Pushed as one word, so wrapping cannot separate "sets" or "else" from the variable name.
        words.push_back(std::string(option.field ? "else " : "sets ") + option.variable);
        printWrapped(names.c_str(), OPTION_COLUMN, words);
    }
    logPrintf("\nOther environment settings (switches: 1, t, y on; 0, f, n, o off):\n");
    for (const EnvGroup &group : ENV_GROUPS) {
        std::vector<std::string> words;
        splitWords(group.variables, ", ", words);
        printWrapped(group.title, GROUP_COLUMN, words);
    }
    // Fixed text, not built from a table: a change to the exit codes must be made here too, and in
    // the help of --probe-serial, which names 0 and 3.
    logPrintf("\nExit codes: 0 probe verified, or the exit/quit command; 1 stopped;\n"
              "2 configuration error or no connection to the radio; 3 probe failed, or the\n"
              "first dongle connection failed with CORVANE_DV_FAIL_FAST set; 4 the stream\n"
              "listener could not start.\n");
}
