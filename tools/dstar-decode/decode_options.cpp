// Command line of dstar-decode, parsed from one table of options.
#include "tools/dstar-decode/decode_options.h"

#include <cstdio>
#include <cstring>

// Goes to standard error after each usage error and to standard output ahead of HELP. Nothing ties
// either text to the OPTIONS table, so a new option has to be added to all of them by hand.
const char DECODE_USAGE[] =
    "usage: dstar-decode [--invert | --no-invert] [--no-late-entry] [--rate 24000|48000]\n"
    "                    [--format f32le|s16le] [--plain-chain] [FILE|-]\n";

namespace {

const char HELP[] =
    "Decodes D-STAR transmissions in FM-discriminator audio read from FILE, or from standard\n"
    "input for \"-\", and prints one line per event (header, message, position, sync, end) and\n"
    "a summary. A message line tells how far to trust it: quality=clean when no slow-data bit\n"
    "of its superframe was weak, quality=weak with weak_bits= of slow_bits= otherwise,\n"
    "quality=unknown without bit reliabilities (--plain-chain, or replayed by late entry); and\n"
    "sync_errors= (bit errors of the superframe's sync) and sync_misses= (consecutive syncs\n"
    "missed up to it; 0 when it was found). confirmed=1 marks a reception the service would\n"
    "report to the radio: a clean one, one identical to an earlier reception of the\n"
    "transmission, or one whose last three receptions agree character by character\n"
    "(confirmed_text= then shows the majority's text when it differs); confirmed=0 the others.\n"
    "With --plain-chain every message is confirmed, as the service reports them all.\n"
    "A position line carries a GPS or D-PRS sentence from the slow data with lat=, lon= and\n"
    "locator=, or checksum=bad (or missing) and no position.\n"
    "  --invert          take the audio as inverted\n"
    "  --no-invert       take the audio as it is\n"
    "                    (without either, both polarities are tried side by side and the one\n"
    "                    that locks is reported as polarity=normal or polarity=inverted)\n"
    "  --no-late-entry   follow only transmissions whose radio header was received\n"
    "  --plain-chain      the plain receive chain (demodulator straight into the decoder) instead\n"
    "                    of the improved one (receive filter, averaged bit clock, soft-decision\n"
    "                    header); message lines then carry no weak-bit count\n"
    "  --rate R          samples per second: 24000 (default) or 48000\n"
    "  --format F        f32le (default: 32-bit float) or s16le (16-bit integer), little-endian\n"
    "  -h, --help        this text\n"
    "Exit codes: 0 something was decoded, 1 no D-STAR signal found, 2 bad command line or input.\n";

// Returns the exit code, so the parser can report and stop in one statement. With an argument the
// first line reads "dstar-decode: unknown option: --foo"; a null one drops the colon as well and
// is never passed to %s.
int usageError(const char *what, const char *arg) {
    std::fprintf(stderr, "dstar-decode: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "",
                 DECODE_USAGE);
    return 2;
}

// The switch in decodeOptions_parse has no default branch, so an action without a case there would
// be accepted on the command line and do nothing.
enum class Action { Help, Invert, NoInvert, NoLateEntry, PlainChain, Rate, Format };

struct OptionEntry {
    const char *name;
    Action action;
};

// The table does not record which options take a value; the case for such an option must check the
// value and step over it itself.
const OptionEntry OPTIONS[] = {
    {"-h", Action::Help},
    {"--help", Action::Help},
    {"--invert", Action::Invert},
    {"--no-invert", Action::NoInvert},
    {"--no-late-entry", Action::NoLateEntry},
    {"--plain-chain", Action::PlainChain},
    {"--rate", Action::Rate},
    {"--format", Action::Format},
};

// Compares whole names, so neither abbreviations nor a joined value are recognised: --rate=48000
// yields nullptr and ends as an unknown option.
const OptionEntry *findOption(const char *name) {
    for (const OptionEntry &entry : OPTIONS) {
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

// Sets a forced polarity; a second, different choice is refused.
bool choosePolarity(DecodeOptions *o, Polarity wanted) {
    // Automatic stands for no choice so far. Repeating a flag passes, while --invert with
    // --no-invert is refused in either order.
    if (o->polarity != Polarity::Automatic && o->polarity != wanted)
        return false;
    o->polarity = wanted;
    return true;
}

} // namespace

// Returns -1 when the whole line was taken, otherwise the exit code: 0 after the help text, 2
// after an error. Fields are set as the arguments are met, so those ahead of an error stay
// changed. The path must be null on entry, or the first input would count as a second one.
int decodeOptions_parse(int argc, char **argv, DecodeOptions *o) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Fetched for every argument but used only by --rate and --format, which must test for
        // null because the option may come last.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        const OptionEntry *entry = findOption(a);
        if (!entry) {
            // A lone "-" is kept as the path that stands for standard input. A file whose name
            // begins with a dash has to be given as ./-name, since "--" is itself refused as
            // unknown.
            if (a[0] == '-' && a[1] != 0)
                return usageError("unknown option", a);
            if (o->path)
                return usageError("more than one input", a);
            o->path = a;
            continue;
        }
        switch (entry->action) {
        // Stops at once, so the order matters: "--help --foo" returns 0, "--foo --help" returns 2.
        case Action::Help:
            std::fputs(DECODE_USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        case Action::Invert:
        case Action::NoInvert:
            if (!choosePolarity(o, entry->action == Action::Invert ? Polarity::Inverted
                                                                   : Polarity::Normal))
                return usageError("--invert and --no-invert exclude each other", nullptr);
            break;
        case Action::NoLateEntry:
            o->lateEntry = false;
            break;
        case Action::PlainChain:
            o->plainChain = true;
            break;
        case Action::Rate:
            // The next argument is taken as the value whatever it looks like, so "--rate --invert"
            // is refused with --invert named as the bad value.
            if (!value || (std::strcmp(value, "24000") != 0 && std::strcmp(value, "48000") != 0))
                return usageError("--rate takes 24000 or 48000", value);
            o->rate48k = std::strcmp(value, "48000") == 0;
            // Without this step the next round would take the value for the input path.
            ++i;
            break;
        case Action::Format:
            if (!value || (std::strcmp(value, "f32le") != 0 && std::strcmp(value, "s16le") != 0))
                return usageError("--format takes f32le or s16le", value);
            // Each occurrence assigns the flag anew, so the last one decides: s16le followed by
            // f32le leaves it false.
            o->s16 = std::strcmp(value, "s16le") == 0;
            ++i;
            break;
        }
    }
    return -1;
}
