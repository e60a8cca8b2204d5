// The slice command: "slice <n> set ...", "slice <n> status", "slice <n> tx_select <t> <d>".
//
// Every check comes before any effect, so a rejected command changes nothing; the one exception is
// tx_select with a transmit slice that does not parse, which has already taken control of slice n
// when it notices. Each run prints one line saying what it did (green) or why it was refused
// (red); the result codes for the radio do not depend on it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/number.h"
#include "waveform/engine/engine.h"
#include "waveform/radio_link/status_processor.h"
#include "waveform/service/command.h"

namespace {

// The one reply line of a slice command: green for what was done, red for a refusal.
void reply(bool done, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 399 characters is cut by vsnprintf, but the colour reset is added afterwards and so
// is always printed.
void reply(bool done, const char *format, ...) {
    char text[400];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logPrintf("%s%s" ANSI_RESET "\n", done ? ANSI_GREEN : ANSI_RED, text);
}

// Returns the result code so that callers can refuse in one statement. It says that nothing
// changed, so use it only before the first effect.
ServiceResult refuse(uint32_t slice, const char *sub, const char *why) {
    reply(false, "slice %u %s refused: %s; nothing changed", slice, sub, why);
    return RESULT_BAD_ARGUMENT;
}

const char OWNER_KEY[] = "owner=";
// Without the terminating NUL, so that the comparison matches a prefix and the value starts right
// after it.
const size_t OWNER_KEY_LENGTH = sizeof OWNER_KEY - 1;

struct Owner {
    bool present;
    uint32_t value;
};

// Matches the prefix alone; whether the value is usable is decided in findOwner.
bool isOwnerWord(const char *word) {
    return strncmp(word, OWNER_KEY, OWNER_KEY_LENGTH) == 0;
}

// The owner argument among words[from ...]: at most once, a number, not zero.
bool findOwner(int argc, char **argv, int from, Owner *owner) {
    *owner = {false, 0};
    // Other words are passed over without complaint; judging them is left to the caller. No owner
    // word at all is a success with present false.
    for (int i = from; i < argc; ++i) {
        if (!isOwnerWord(argv[i]))
            continue;
        uint32_t value = 0;
        // A second owner is refused even when it repeats the same number.
        if (owner->present || !parseRadioUnsigned(argv[i] + OWNER_KEY_LENGTH, &value) || value == 0)
            return false;
        *owner = {true, value};
    }
    return true;
}

// The six station fields of "set", by key.
enum StationField {
    FIELD_DESTINATION_RPTR,
    FIELD_DEPARTURE_RPTR,
    FIELD_COMPANION_CALL,
    FIELD_OWN_CALL1,
    FIELD_OWN_CALL2,
    FIELD_MESSAGE,
    // Not a field: the number of fields, which sizes the key and value arrays.
    FIELD_COUNT,
};

// Must stay in the order of StationField, because the index found here is used as the field
// number.
const char *const FIELD_KEYS[FIELD_COUNT] = {
    "destination_rptr", "departure_rptr", "companion_call", "own_call1", "own_call2", "message",
};

// The field a "key=value" word sets, or -1.
int fieldOf(const char *word, const char **value) {
    // Split at the first "=", so a value may contain more of them: "message=a=b" sets message to
    // "a=b".
    const char *equals = strchr(word, '=');
    if (!equals)
        return -1;
    size_t keyLength = static_cast<size_t>(equals - word);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        // The key inside word has no terminator, hence strncmp. The length test stops a shorter
        // key such as "own_call" from matching "own_call1".
        if (strlen(FIELD_KEYS[f]) == keyLength && strncmp(word, FIELD_KEYS[f], keyLength) == 0) {
            *value = equals + 1;
            return f;
        }
    }
    return -1;
}

const char SET_FORM[] = "destination_rptr= departure_rptr= companion_call= own_call1= own_call2= "
                        "message= (each once, values may be empty) [owner=N]";
const char OWNER_RULE[] = "owner= must be a non-zero number, given at most once";

// " owner 0x..." when an owner was given, else "".
void ownerText(const Owner &owner, char *text, size_t size) {
    if (owner.present)
        snprintf(text, size, " for owner 0x%08X", owner.value);
    else
        text[0] = '\0';
}

// Works in three passes: the owner, then the fields in any order, then a check that none is
// missing. Only after that is the engine called. Words 0 to 2 are the command, the slice and
// "set", so arguments start at 3.
ServiceResult setStation(uint32_t slice, int argc, char **argv) {
    Owner owner;
    if (!findOwner(argc, argv, 3, &owner))
        return refuse(slice, "set", OWNER_RULE);
    // nullptr marks a field not given yet. An empty value points at an empty string, so "message="
    // counts as given. The pointers refer into argv and copy nothing.
    const char *values[FIELD_COUNT] = {};
    char why[300];
    for (int i = 3; i < argc; ++i) {
        // Already checked by findOwner, and "owner" is not among the station keys, so fieldOf
        // would reject it.
        if (isOwnerWord(argv[i]))
            continue;
        const char *value = nullptr;
        int field = fieldOf(argv[i], &value);
        if (field < 0) {
            snprintf(why, sizeof why, "\"%s\" is not one of %s", argv[i], SET_FORM);
            return refuse(slice, "set", why);
        }
        if (values[field]) {
            snprintf(why, sizeof why, "%s= is given twice", FIELD_KEYS[field]);
            return refuse(slice, "set", why);
        }
        values[field] = value;
    }
    // Builds the list of missing keys in why. With only own_call2 and message absent it reads
    // "missing own_call2=, message=".
    size_t used = static_cast<size_t>(snprintf(why, sizeof why, "missing"));
    bool missing = false;
    for (int f = 0; f < FIELD_COUNT; ++f) {
        // snprintf returns the length it wanted to write, so used could pass the buffer size. The
        // test keeps the remaining size from wrapping around.
        if (!values[f] && used < sizeof why) {
            used += static_cast<size_t>(snprintf(why + used, sizeof why - used,
                                                 "%s %s=", missing ? "," : "", FIELD_KEYS[f]));
            missing = true;
        }
    }
    if (missing) {
        if (used < sizeof why)
            snprintf(why + used, sizeof why - used, " (all six are needed: %s)", SET_FORM);
        return refuse(slice, "set", why);
    }
    // The engine takes the values in its own order, own call first, not in the order of the keys.
    // It also judges their content; the checks above only establish that each was given once.
    if (!dstarEngine_setStation(slice, values[FIELD_OWN_CALL1], values[FIELD_OWN_CALL2],
                                values[FIELD_COMPANION_CALL], values[FIELD_DEPARTURE_RPTR],
                                values[FIELD_DESTINATION_RPTR], values[FIELD_MESSAGE]))
        return refuse(slice, "set",
                      "the station was not accepted (call signs of A-Z 0-9 and blanks up to 8 "
                      "characters, suffix up to 4, message up to 20 printable characters without "
                      "'|')");
    // Control of the slice is taken only after the engine accepted the station, so a refused one
    // leaves the controlled slice as it was.
    selectControlledSlice(slice, owner.present, owner.value);
    char by[40];
    ownerText(owner, by, sizeof by);
    reply(true,
          "slice %u: station set (own_call1=\"%s\" own_call2=\"%s\" companion_call=\"%s\" "
          "departure_rptr=\"%s\" destination_rptr=\"%s\" message=\"%s\"); slice %u "
          "controlled%s",
          slice, values[FIELD_OWN_CALL1], values[FIELD_OWN_CALL2], values[FIELD_COMPANION_CALL],
          values[FIELD_DEPARTURE_RPTR], values[FIELD_DESTINATION_RPTR], values[FIELD_MESSAGE],
          slice, by);
    return RESULT_OK;
}

// Needs no arguments; further words after "status" are ignored.
ServiceResult reportStatus(uint32_t slice, int, char **) {
    dstarEngine_reportTxStatus(slice);
    reply(true, "slice %u: transmit station reported to the radio (sent when it changed)", slice);
    return RESULT_OK;
}

ServiceResult selectTx(uint32_t slice, int argc, char **argv) {
    // Five words without an owner, six with one: "slice 0 tx_select 1 1 owner=5" has six.
    if (argc != 5 && argc != 6)
        return refuse(slice, "tx_select", "the form is slice <n> tx_select <t>|none 0|1 [owner=N]");
    const char *dstar = argv[4];
    // Compared as text, so forms such as "01" are refused.
    if (strcmp(dstar, "0") != 0 && strcmp(dstar, "1") != 0)
        return refuse(slice, "tx_select", "the D-STAR flag after the transmit slice is 0 or 1");
    Owner owner;
    // findOwner passes over words that are not an owner, so a sixth word of another kind has to be
    // caught here.
    if (!findOwner(argc, argv, 5, &owner) || (argc == 6 && !owner.present))
        return refuse(slice, "tx_select", OWNER_RULE);
    // From here on control has changed, which is why the later error calls reply and not refuse.
    selectControlledSlice(slice, owner.present, owner.value);
    char by[40];
    ownerText(owner, by, sizeof by);
    const char *txSlice = argv[3];
    // "none" clears the transmit selection. The D-STAR flag must still be present and valid, but
    // its value is not used.
    if (strcmp(txSlice, "none") == 0) {
        applyTxSelection(false, 0, false);
        reply(true, "slice %u controlled%s; no transmit slice", slice, by);
        return RESULT_OK;
    }
    uint32_t tx = 0;
    if (!parseRadioUnsigned(txSlice, &tx)) {
        // The slice is controlled already; only the transmit selection is left as it was.
        reply(false,
              "slice %u controlled%s, but the transmit slice \"%s\" is not a number (or none); "
              "the transmit selection is unchanged",
              slice, by, txSlice);
        return RESULT_BAD_ARGUMENT;
    }
    // The flag was checked to be "0" or "1" above, so anything but "1" means 0.
    const bool dstr = strcmp(dstar, "1") == 0;
    applyTxSelection(true, tx, dstr);
    reply(true, "slice %u controlled%s; transmit slice %u%s", slice, by, tx,
          dstr ? " (D-STAR)" : " (not D-STAR)");
    return RESULT_OK;
}

struct SliceSubcommand {
    const char *word;
    ServiceResult (*run)(uint32_t slice, int argc, char **argv);
};

// Each handler gets the full argv, not the words after its own, so their argument indexes count
// from the command word.
const SliceSubcommand SUBCOMMANDS[] = {
    {"set", setStation},
    {"status", reportStatus},
    {"tx_select", selectTx},
};

} // namespace

ServiceResult command_slice(int, int argc, char **argv) {
    // Guards the reads of argv[1] and argv[2] below; the handlers may rely on at least three
    // words.
    if (argc < 3) {
        reply(false, "slice refused: give a slice number and set, status or tx_select (see help)");
        return RESULT_BAD_ARGUMENT;
    }
    uint32_t slice = 0;
    // Parsed before the sub-command is looked up, so a bad slice number is reported even when the
    // sub-command is unknown too.
    if (!parseRadioUnsigned(argv[1], &slice)) {
        logPrintf(ANSI_RED "Unable to parse slice number (%s)" ANSI_RESET "\n", argv[1]);
        return RESULT_BAD_ARGUMENT;
    }
    for (const SliceSubcommand &subcommand : SUBCOMMANDS) {
        if (strcmp(argv[2], subcommand.word) == 0)
            return subcommand.run(slice, argc, argv);
    }
    // An unknown sub-command returns RESULT_OK, unlike a missing one or a bad slice number; only
    // the printed line shows that nothing was done.
    logPrintf(ANSI_YELLOW "slice %u: unknown sub-command \"%s\" (set, status, tx_select); nothing "
                          "done" ANSI_RESET "\n",
              slice, argv[2]);
    return RESULT_OK;
}
