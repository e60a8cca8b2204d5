// Command-line options of thumbdv-emu, parsed from one table.
#include "tools/thumbdv-emu/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into an EmuOptions by looking up each argument in a table whose rows hold
// both the help text and the member to write. Options that take a value consume the argument after
// them, and a repeated option overwrites its earlier value. Parsing stops at the first bad
// argument, leaving in place what was already stored. The exit code is preset to 2 and stays so
// even on success, so it means something only after a false return.
enum class Kind { Number, Flag, Text };

// Exactly one of the three member pointers is set, and it must be the one that kind selects: the
// parser follows it without a null check.
struct OptionEntry {
    const char *name;
    Kind kind;
    const char *help;
    unsigned EmuOptions::*number;
    bool EmuOptions::*flag;
    std::string EmuOptions::*text;
};

// Row order is the order of the help. A row's text starts after 21 columns and its value name
// fills 6 more, hence the deep indent of continuation lines.
const OptionEntry OPTIONS[] = {
    {"--baud", Kind::Number, "RATE  answer only while the port is set to RATE", &EmuOptions::baud,
     nullptr, nullptr},
    {"--drop-every", Kind::Number, "N     do not send the Nth, 2Nth, ... reply",
     &EmuOptions::dropEvery, nullptr, nullptr},
    {"--delay-ms", Kind::Number, "MS    wait MS milliseconds before each reply",
     &EmuOptions::delayMs, nullptr, nullptr},
    {"--garbage-after", Kind::Number,
     "N     after N packets answer with an invalid start byte until the next reset",
     &EmuOptions::garbageAfter, nullptr, nullptr},
    {"--hangup-after", Kind::Number,
     "N     after N packets close the pty and open a new one (once)", &EmuOptions::hangupAfter,
     nullptr, nullptr},
    {"--hangup-pause-ms", Kind::Number, "MS    how long the port stays away (default 500)",
     &EmuOptions::hangupPauseMs, nullptr, nullptr},
    {"--stall-after", Kind::Number,
     "N     the --stall-ms stall begins after N packets (default 0: at start), partway\n"
     "                           through the next packet received",
     &EmuOptions::stallAfter, nullptr, nullptr},
    {"--stall-ms", Kind::Number,
     "MS    stop taking bytes and answering for MS milliseconds, once (bytes taken\n"
     "                           so far stay in the chip's parser)",
     &EmuOptions::stallMs, nullptr, nullptr},
    {"--silent", Kind::Flag, "      never answer (a dead device)", nullptr, &EmuOptions::silent,
     nullptr},
    {"--exit-with-parent", Kind::Flag, "      end when the parent process ends", nullptr,
     &EmuOptions::exitWithParent, nullptr},
    {"--link", Kind::Text,
     "PATH  keep a symlink PATH to the current pty (optional); it follows the pty\n"
     "                           across --hangup-after; an existing file or link is never "
     "replaced,\n"
     "                           except a link left to a pty that is gone",
     nullptr, nullptr, &EmuOptions::linkPath},
};

void printUsage(FILE *to) {
    fprintf(to, "usage: thumbdv-emu [options]\n"
                "Serves the DV3000 packet protocol on a new pseudo-terminal and prints\n"
                "\"thumbdv-emu: <pty path>\" for each pty it opens.\n");
    for (const OptionEntry &entry : OPTIONS) {
        fprintf(to, "  %-18s %s\n", entry.name, entry.help);
    }
}

enum class Number { Whole, OutOfRange, NotANumber };

Number parseNumber(const char *text, unsigned *out) {
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit. This also rejects an empty string.
    if (text == nullptr || *text < '0' || *text > '9') {
        return Number::NotANumber;
    }
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success; an old ERANGE would look
    // like a failure here.
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    // "12ms" stops at the m. This test precedes the range test, so an overlong number with
    // trailing letters is NotANumber.
    if (*end != '\0') {
        return Number::NotANumber;
    }
    // With a 64-bit unsigned long, 4294967296 converts without ERANGE and only the comparison
    // catches it. On either failure *out keeps its old value.
    if (errno == ERANGE || value > UINT_MAX) {
        return Number::OutOfRange;
    }
    *out = static_cast<unsigned>(value);
    return Number::Whole;
}

} // namespace

bool emuOptions_parse(int argc, char **argv, EmuOptions &options, int *exitCode) {
    *exitCode = 2;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Reached only for arguments in option position: in "--baud --help" the second word is
        // taken as the rate and refused.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            *exitCode = 0;
            return false;
        }
        const OptionEntry *found = nullptr;
        for (const OptionEntry &entry : OPTIONS) {
            if (strcmp(arg, entry.name) == 0) {
                found = &entry;
            }
        }
        if (found == nullptr) {
            fprintf(stderr, "thumbdv-emu: unknown option %s\n", arg);
            printUsage(stderr);
            return false;
        }
        if (found->kind == Kind::Flag) {
            options.*(found->flag) = true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "thumbdv-emu: %s needs a value\n", arg);
            return false;
        }
        // Advancing i keeps the loop from reading the value as an option. Leading dashes are not
        // checked, so "--link --silent" sets the path to "--silent".
        const char *value = argv[++i];
        if (found->kind == Kind::Text) {
            // An empty linkPath already means no link, so an empty value would silently switch the
            // option off.
            if (*value == '\0') {
                fprintf(stderr, "thumbdv-emu: %s needs a non-empty value\n", arg);
                return false;
            }
            options.*(found->text) = value;
        } else {
            Number parsed = parseNumber(value, &(options.*(found->number)));
            if (parsed == Number::NotANumber) {
                fprintf(stderr, "thumbdv-emu: %s needs a whole number, not \"%s\"\n", arg, value);
                return false;
            }
            if (parsed == Number::OutOfRange) {
                fprintf(stderr, "thumbdv-emu: %s %s is out of range (0...%u)\n", arg, value,
                        UINT_MAX);
                return false;
            }
        }
    }
    return true;
}
