// The slice command: "slice <n> set ...", "slice <n> status", "slice <n> tx_select <t> <d>".
//
// Every check comes before any effect, so a rejected command changes nothing; the one exception is
// tx_select with a transmit slice that does not parse, which has already taken control of slice n
// when it notices.
#include <cstdint>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/number.h"
#include "waveform/engine/engine.h"
#include "waveform/radio_link/status_processor.h"
#include "waveform/service/command.h"

namespace {

const char OWNER_KEY[] = "owner=";
const size_t OWNER_KEY_LENGTH = sizeof OWNER_KEY - 1;

struct Owner {
    bool present;
    uint32_t value;
};

bool isOwnerWord(const char *word) {
    return strncmp(word, OWNER_KEY, OWNER_KEY_LENGTH) == 0;
}

// The owner argument among words[from ...]: at most once, a number, not zero.
bool findOwner(int argc, char **argv, int from, Owner *owner) {
    *owner = {false, 0};
    for (int i = from; i < argc; ++i) {
        if (!isOwnerWord(argv[i]))
            continue;
        uint32_t value = 0;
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
    FIELD_COUNT,
};

const char *const FIELD_KEYS[FIELD_COUNT] = {
    "destination_rptr", "departure_rptr", "companion_call", "own_call1", "own_call2", "message",
};

// The field a "key=value" word sets, or -1.
int fieldOf(const char *word, const char **value) {
    const char *equals = strchr(word, '=');
    if (!equals)
        return -1;
    size_t keyLength = static_cast<size_t>(equals - word);
    for (int f = 0; f < FIELD_COUNT; ++f) {
        if (strlen(FIELD_KEYS[f]) == keyLength && strncmp(word, FIELD_KEYS[f], keyLength) == 0) {
            *value = equals + 1;
            return f;
        }
    }
    return -1;
}

ServiceResult setStation(uint32_t slice, int argc, char **argv) {
    Owner owner;
    if (!findOwner(argc, argv, 3, &owner))
        return RESULT_BAD_ARGUMENT;
    const char *values[FIELD_COUNT] = {};
    for (int i = 3; i < argc; ++i) {
        if (isOwnerWord(argv[i]))
            continue;
        const char *value = nullptr;
        int field = fieldOf(argv[i], &value);
        if (field < 0 || values[field])
            return RESULT_BAD_ARGUMENT;
        values[field] = value;
    }
    for (const char *value : values) {
        if (!value)
            return RESULT_BAD_ARGUMENT;
    }
    if (!dstarEngine_setStation(slice, values[FIELD_OWN_CALL1], values[FIELD_OWN_CALL2],
                                values[FIELD_COMPANION_CALL], values[FIELD_DEPARTURE_RPTR],
                                values[FIELD_DESTINATION_RPTR], values[FIELD_MESSAGE]))
        return RESULT_BAD_ARGUMENT;
    selectControlledSlice(slice, owner.present, owner.value);
    return RESULT_OK;
}

ServiceResult reportStatus(uint32_t slice, int, char **) {
    dstarEngine_reportTxStatus(slice);
    return RESULT_OK;
}

ServiceResult selectTx(uint32_t slice, int argc, char **argv) {
    if (argc != 5 && argc != 6)
        return RESULT_BAD_ARGUMENT;
    const char *dstar = argv[4];
    if (strcmp(dstar, "0") != 0 && strcmp(dstar, "1") != 0)
        return RESULT_BAD_ARGUMENT;
    Owner owner;
    if (!findOwner(argc, argv, 5, &owner) || (argc == 6 && !owner.present))
        return RESULT_BAD_ARGUMENT;
    selectControlledSlice(slice, owner.present, owner.value);
    const char *txSlice = argv[3];
    if (strcmp(txSlice, "none") == 0) {
        applyTxSelection(false, 0, false);
        return RESULT_OK;
    }
    uint32_t tx = 0;
    if (!parseRadioUnsigned(txSlice, &tx))
        return RESULT_BAD_ARGUMENT; // the slice is controlled already
    applyTxSelection(true, tx, strcmp(dstar, "1") == 0);
    return RESULT_OK;
}

struct SliceSubcommand {
    const char *word;
    ServiceResult (*run)(uint32_t slice, int argc, char **argv);
};

const SliceSubcommand SUBCOMMANDS[] = {
    {"set", setStation},
    {"status", reportStatus},
    {"tx_select", selectTx},
};

} // namespace

ServiceResult command_slice(int, int argc, char **argv) {
    if (argc < 3)
        return RESULT_BAD_ARGUMENT;
    uint32_t slice = 0;
    if (!parseRadioUnsigned(argv[1], &slice)) {
        logPrintf(ANSI_RED "Unable to parse slice number (%s)" ANSI_RESET "\n", argv[1]);
        return RESULT_BAD_ARGUMENT;
    }
    for (const SliceSubcommand &subcommand : SUBCOMMANDS) {
        if (strcmp(argv[2], subcommand.word) == 0)
            return subcommand.run(slice, argc, argv);
    }
    return RESULT_OK;
}
