// Status Processor step: parses one radio line and updates the slice and transmit-control state.
//
// Numbers in status fields and slice numbers follow the radio-number rule (parseRadioUnsigned);
// frame numbers of "C" lines are plain decimal (tc_parseFrameNumber); handles are up to eight
// hexadecimal digits; the version is four decimal components, each clamped to one byte.
#include <cstring>

#include "waveform/common/number.h"
#include "waveform/radio_link/status_processor_step.h"
#include "waveform/radio_link/status_words.h"
#include "waveform/radio_link/traffic_cop_framing.h"
#include "waveform/service/command.h"

namespace {

// Appends a cleared effect and returns it for the caller to fill. The position in the list is the
// order in which the effects are carried out, so the order of the add calls matters throughout
// this code.
StatusEffect *add(StatusEffects *effects, StatusEffectKind kind) {
    if (effects->count >= STATUS_EFFECTS_MAX)
        return nullptr; // cannot happen: no input produces more than about 20 effects
    StatusEffect *effect = &effects->items[effects->count++];
    *effect = StatusEffect{};
    effect->kind = kind;
    return effect;
}

void addValue(StatusEffects *effects, StatusEffectKind kind, uint32_t value) {
    if (StatusEffect *effect = add(effects, kind))
        effect->values[0] = value;
}

// The effect keeps the word pointer and not a copy, so the word must outlive the step and its
// effects; the callers here pass text inside the received line.
void message(StatusEffects *effects, StatusMessage id, uint32_t a = 0, uint32_t b = 0,
             uint32_t c = 0, const char *word = nullptr) {
    if (StatusEffect *effect = add(effects, STATUS_EFFECT_MESSAGE)) {
        effect->message = id;
        effect->values[0] = a;
        effect->values[1] = b;
        effect->values[2] = c;
        effect->word = word;
    }
}

// The radio gets its settings first, then the engine is told the slice.
void applyReceiveSettings(StatusEffects *effects, uint32_t slice) {
    addValue(effects, STATUS_EFFECT_RX_SETTINGS, slice);
    addValue(effects, STATUS_EFFECT_SET_SLICE, slice);
}

// Translates what the transmit control decided into effects. The printed message comes before the
// engine call in each case, and TX_EVENT_NONE adds nothing, so callers can pass a result on
// unchecked.
void handleTxEvent(const StatusState *state, TxEvent event, StatusEffects *effects) {
    switch (event) {
    case TX_EVENT_STARTED:
        message(effects, STATUS_MSG_TX_STARTED);
        add(effects, STATUS_EFFECT_TRANSMIT_START);
        break;
    case TX_EVENT_UNKEY:
        message(effects, STATUS_MSG_TX_UNKEY);
        add(effects, STATUS_EFFECT_TRANSMIT_UNKEY);
        break;
    case TX_EVENT_ENDED:
        message(effects, STATUS_MSG_TX_ENDED);
        add(effects, STATUS_EFFECT_TRANSMIT_END);
        // The receive settings are sent again after a transmission, but only while a slice is
        // still in DSTR mode. The receive reset below is requested either way and comes after
        // them.
        if (state->dstar.active) {
            message(effects, STATUS_MSG_REASSERT, state->dstar.slice);
            applyReceiveSettings(effects, state->dstar.slice);
        }
        add(effects, STATUS_EFFECT_RX_RESET);
        break;
    case TX_EVENT_NONE:
        break;
    }
}

// The value of field `key` in `word` ("key=value"), or nullptr.
const char *fieldValue(const char *word, const char *key) {
    size_t length = strlen(key);
    // The equals sign must follow the key directly, so key "tx" matches "tx=1" but not
    // "tx_client_handle=1".
    return strncmp(word, key, length) == 0 && word[length] == '=' ? word + length + 1 : nullptr;
}

enum FieldKind { FIELD_TEXT, FIELD_NUMBER };

struct FieldRule {
    const char *key;
    FieldKind kind;
};

// With present false the other members are null and 0, so callers can read them without a test,
// but 0 alone does not prove that the field was sent.
struct FieldValue {
    bool present;
    const char *text; // FIELD_TEXT: into the line
    uint32_t number;  // FIELD_NUMBER
};

// Reads the rest of the words and keeps, for each field of `rules`, its last occurrence (a text
// field) or its last parsable one (a number field). Returns the number of words read.
template <size_t N>
int collectFields(StatusWords *words, const FieldRule (&rules)[N], FieldValue (&values)[N]) {
    for (FieldValue &value : values)
        value = FieldValue{};
    int count = 0;
    while (const char *word = statusWords_next(words)) {
        // Words that match no rule are counted too, so callers can tell a line with unknown fields
        // from one without fields.
        count++;
        for (size_t i = 0; i < N; i++) {
            const char *text = fieldValue(word, rules[i].key);
            if (!text)
                continue;
            uint32_t parsed = 0;
            if (rules[i].kind == FIELD_TEXT)
                values[i] = FieldValue{true, text, 0};
            else if (parseRadioUnsigned(text, &parsed))
                values[i] = FieldValue{true, text, parsed};
        }
    }
    return count;
}

// "C<frame>|<text>" becomes a dispatch. Without command text there is nothing to run, so the radio
// gets an error response at once. A frame number that does not parse leaves nothing to respond to,
// hence just a message.
void commandLine(char *line, StatusEffects *effects) {
    uint32_t sequence = 0;
    const char *text = nullptr;
    if (!tc_parseFrameNumber(line + 1, &sequence, &text)) {
        message(effects, STATUS_MSG_MALFORMED_COMMAND);
        return;
    }
    StatusEffect *effect = add(effects, *text ? STATUS_EFFECT_DISPATCH : STATUS_EFFECT_RESPOND);
    if (!effect)
        return;
    effect->values[0] = sequence;
    effect->values[1] = RESULT_BAD_ARGUMENT; // for an empty command text
    // Points into the line; run() hands it to the dispatcher after the locks are released.
    effect->word = text;
}

// Reads at most eight digits and stops at the first other character: "H1A2B" gives 0x1A2B, and a
// ninth digit is ignored. The semaphore is released even when no digit was found, so the waiting
// console goes on.
void handleLine(const char *line, StatusEffects *effects) {
    uint32_t handle = 0; // digits that do not parse leave 0
    for (int i = 1; i <= 8 && hexDigitValue(line[i]) >= 0; i++)
        handle = handle * 16u + static_cast<uint32_t>(hexDigitValue(line[i]));
    message(effects, STATUS_MSG_HANDLE, handle);
    add(effects, STATUS_EFFECT_RELEASE_HANDLE);
}

// Stops at the first component that is missing or malformed and keeps those before it, so "V1.4"
// is reported as 1.4.0.0.
void versionLine(const char *line, StatusEffects *effects) {
    uint32_t parts[4] = {0, 0, 0, 0}; // components that do not parse stay 0
    const char *p = line + 1;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '.')
                break;
            p++;
        }
        if (*p < '0' || *p > '9')
            break;
        uint32_t value = 0;
        // Clamping inside the loop keeps a long digit run from overflowing: 2900 goes 2, 29, 290,
        // then 255. The clamp after the loop handles a number that passes 255 on its last digit,
        // such as 290.
        for (; *p >= '0' && *p <= '9'; p++)
            value = value >= 255u ? 255u : value * 10u + static_cast<uint32_t>(*p - '0');
        parts[i] = value > 255u ? 255u : value;
    }
    // Filled by hand because message() takes three values and a version has four.
    if (StatusEffect *effect = add(effects, STATUS_EFFECT_MESSAGE)) {
        effect->message = STATUS_MSG_VERSION;
        for (int i = 0; i < 4; i++)
            effect->values[i] = parts[i];
    }
}

// These are indexes into kSliceFields and into the collected values, so enum and table must keep
// the same order.
enum SliceField { SLICE_MODE, SLICE_IN_USE, SLICE_TX, SLICE_CLIENT_HANDLE };
const FieldRule kSliceFields[] = {
    {"mode", FIELD_TEXT},
    {"in_use", FIELD_NUMBER},
    {"tx", FIELD_NUMBER},
    {"client_handle", FIELD_NUMBER},
};

// "slice <n> field=value ...": words after the first two are fields, every one of them counts.
void sliceStatus(StatusState *state, StatusWords *words, StatusEffects *effects) {
    // The first call takes the word "slice" itself, the second the slice number.
    const char *sliceWord = statusWords_next(words) ? statusWords_next(words) : nullptr;
    FieldValue fields[4];
    if (!sliceWord || collectFields(words, kSliceFields, fields) < 1)
        return; // fewer than three words
    SliceStatusUpdate update = {};
    // Checked before the slice filter below, so a bad number is reported whichever slice is
    // controlled.
    if (!parseRadioUnsigned(sliceWord, &update.slice)) {
        message(effects, STATUS_MSG_BAD_SLICE_NUMBER, 0, 0, 0, sliceWord);
        return;
    }
    const uint32_t slice = update.slice;
    const char *mode = fields[SLICE_MODE].text;
    update.modePresent = fields[SLICE_MODE].present;
    // The comparison is exact; another mode, even one that starts with DSTR, counts as having left
    // DSTR.
    update.dstr = mode && strcmp(mode, "DSTR") == 0;
    update.inUsePresent = fields[SLICE_IN_USE].present;
    update.inUse = fields[SLICE_IN_USE].number;
    update.txPresent = fields[SLICE_TX].present;
    update.tx = fields[SLICE_TX].number;
    const uint32_t clientHandle = fields[SLICE_CLIENT_HANDLE].number;

    ControlledSlice *controlled = &state->controlled;
    // Status of other slices ends here without touching the state or producing an effect.
    if (!controlled->valid || controlled->slice != slice)
        return;
    if (clientHandle != 0) {
        // Another client's slice can carry the same number. A non-zero handle must match the known
        // owner and the first handle seen: once 0x12 was seen, a line with 0x34 is dropped. A
        // missing or zero handle passes.
        if ((controlled->ownerKnown && controlled->owner != clientHandle) ||
            (controlled->handleSeen && controlled->seenHandle != clientHandle))
            return;
        controlled->handleSeen = true;
        controlled->seenHandle = clientHandle;
    }
    const bool removed = update.inUsePresent && update.inUse == 0;
    // Forgets the owner and the seen handle as well, so later lines for this number are ignored
    // until a slice is selected again.
    if (removed)
        *controlled = ControlledSlice{};

    // Removal outranks the mode: a line with both in_use=0 and mode=DSTR does not make the slice
    // active again.
    DStarSlice *dstar = &state->dstar;
    if (removed) {
        message(effects, STATUS_MSG_SLICE_REMOVED, slice);
        if (dstar->active && dstar->slice == slice)
            dstar->active = false;
    } else if (update.modePresent && update.dstr) {
        message(effects, STATUS_MSG_SLICE_DSTR, slice);
        *dstar = DStarSlice{true, slice};
        applyReceiveSettings(effects, slice);
    } else if (update.modePresent) {
        message(effects, STATUS_MSG_SLICE_LEFT_DSTR, slice);
        if (dstar->active && dstar->slice == slice)
            dstar->active = false;
    }
    // The field must be present, since a missing tx reads as 0 and would be reported as not being
    // the transmit slice.
    if (update.txPresent && !removed)
        message(effects, update.tx ? STATUS_MSG_SLICE_IS_TX : STATUS_MSG_SLICE_NOT_TX, slice);
    // Comes last, so a transmission that this line ends sees the new D-STAR state: after a removal
    // or a mode change away from DSTR the receive settings are not sent again.
    handleTxEvent(state, txControl_sliceStatus(&state->tx, &update), effects);
}

struct InterlockWord {
    const char *word;
    InterlockState state;
};

const InterlockWord kInterlockWords[] = {
    {"PTT_REQUESTED", INTERLOCK_PTT_REQUESTED},
    {"TRANSMITTING", INTERLOCK_TRANSMITTING},
    {"UNKEY_REQUESTED", INTERLOCK_UNKEY_REQUESTED},
    {"READY", INTERLOCK_READY},
    {"RECEIVE", INTERLOCK_RECEIVE},
    {"NOT_READY", INTERLOCK_NOT_READY},
    {"TX_FAULT", INTERLOCK_TX_FAULT},
    {"TIMEOUT", INTERLOCK_TIMEOUT},
    {"STUCK_INPUT", INTERLOCK_STUCK_INPUT},
};

struct SourceWord {
    const char *word;
    TxSourceClass sourceClass;
};

// The three hardware inputs share one class. A source that is not listed stays TX_SOURCE_OTHER.
const SourceWord kSourceWords[] = {
    {"TUNE", TX_SOURCE_TUNE},    {"SW", TX_SOURCE_SW},        {"MIC", TX_SOURCE_HARDWARE},
    {"ACC", TX_SOURCE_HARDWARE}, {"RCA", TX_SOURCE_HARDWARE},
};

// Indexes into kInterlockFields and the collected values; the order must match that table.
enum InterlockField { INTERLOCK_STATE, INTERLOCK_SOURCE, INTERLOCK_TX_CLIENT };
const FieldRule kInterlockFields[] = {
    {"state", FIELD_TEXT},
    {"source", FIELD_TEXT},
    {"tx_client_handle", FIELD_NUMBER},
};

// "interlock field=value ...": every word after the first is a field.
void interlockStatus(StatusState *state, StatusWords *words, StatusEffects *effects) {
    FieldValue fields[3];
    if (!statusWords_next(words) || collectFields(words, kInterlockFields, fields) < 1)
        return; // fewer than two words
    const char *stateWord = fields[INTERLOCK_STATE].text;
    const char *source = fields[INTERLOCK_SOURCE].text;
    const bool txClientPresent = fields[INTERLOCK_TX_CLIENT].present;
    const uint32_t txClient = fields[INTERLOCK_TX_CLIENT].number;
    const InterlockWord *interlock = nullptr;
    for (const InterlockWord &entry : kInterlockWords)
        if (stateWord && strcmp(stateWord, entry.word) == 0)
            interlock = &entry;
    // Without a known state the whole line is dropped, and a tx_client_handle in it is not applied
    // either.
    if (!interlock)
        return;
    // An empty "source=" counts as no source at all, not as an unknown one.
    bool sourcePresent = source && *source;
    TxSourceClass sourceClass = TX_SOURCE_OTHER;
    for (const SourceWord &entry : kSourceWords)
        if (sourcePresent && strcmp(source, entry.word) == 0)
            sourceClass = entry.sourceClass;
    // Applied before the interlock state, so the call below already works with the transmitting
    // client named on the same line.
    if (txClientPresent)
        handleTxEvent(state, txControl_txClient(&state->tx, txClient), effects);
    // Only prints the notice; whether the waveform transmits is decided by txControl_interlock
    // from the same source class.
    if (sourceClass == TX_SOURCE_TUNE &&
        (interlock->state == INTERLOCK_PTT_REQUESTED || interlock->state == INTERLOCK_TRANSMITTING))
        message(effects, STATUS_MSG_TUNE_INHIBIT);
    handleTxEvent(state,
                  txControl_interlock(&state->tx, interlock->state, sourcePresent, sourceClass),
                  effects);
}

// "S<handle>|<status text>[|...]": the text between the first and the next bar. A line without a
// bar carries no status text and is ignored.
// A line longer than the framing ever hands out is not acted on: a field cut at the limit could
// read as another value ("client_handle=0x12" of "client_handle=0x1234").
void statusLine(StatusState *state, char *line, StatusEffects *effects) {
    // The scan looks one byte past the limit and no further, which is enough to tell a line of
    // exactly LINE_MAX_LENGTH, which is accepted, from a longer one. The message names the limit,
    // not the length of the line.
    if (strnlen(line, LINE_MAX_LENGTH + 1) > LINE_MAX_LENGTH) {
        message(effects, STATUS_MSG_OVERLONG_STATUS, LINE_MAX_LENGTH);
        return;
    }
    char *text = strchr(line, '|');
    if (!text)
        return;
    text++;
    // Cuts the line in place, so "S1A|slice 0 tx=1|x" is read as "slice 0 tx=1". This is why the
    // line must be modifiable.
    if (char *end = strchr(text, '|'))
        *end = '\0';
    const bool slice = strncmp(text, "slice", 5) == 0;
    const bool interlock = strncmp(text, "interlock", 9) == 0;
    if (!slice && !interlock)
        return;
    StatusWords words;
    statusWords_start(&words, text);
    if (slice)
        sliceStatus(state, &words, effects);
    else
        interlockStatus(state, &words, effects);
}

} // namespace

// The first character selects the handler. Effects may point into line, so the caller must keep it
// unchanged until they are carried out. A null line gives an empty list, and an empty one falls to
// the default case.
void statusStep_line(StatusState *state, char *line, StatusEffects *effects) {
    effects->count = 0;
    if (!line)
        return;
    switch (line[0]) {
    case 'C':
        commandLine(line, effects);
        break;
    case 'H':
        handleLine(line, effects);
        break;
    // Recognised but without effect; without this case such lines would be reported as unknown
    // status.
    case 'M':
        break;
    case 'R':
        // The whole line is handed on, including the "R", for the router to parse.
        if (StatusEffect *effect = add(effects, STATUS_EFFECT_ROUTE_RESPONSE))
            effect->word = line;
        break;
    case 'S':
        statusLine(state, line, effects);
        break;
    case 'V':
        versionLine(line, effects);
        break;
    default:
        message(effects, STATUS_MSG_UNKNOWN_STATUS, 0, 0, 0, line);
        break;
    }
}

// Replaces the controlled slice whatever was held before and treats it as being in DSTR mode at
// once, without waiting for a status line to say so.
void statusStep_selectControlledSlice(StatusState *state, uint32_t slice, bool ownerPresent,
                                      uint32_t owner, StatusEffects *effects) {
    effects->count = 0;
    // An owner of 0 counts as unknown. The owner test in sliceStatus is then off, and the first
    // non-zero client handle seen on the slice is the one later lines must match.
    const bool ownerKnown = ownerPresent && owner != 0;
    state->controlled = ControlledSlice{true, slice, ownerKnown, owner, false, 0};
    state->dstar = DStarSlice{true, slice};
    message(effects, STATUS_MSG_CONTROLLED, slice, ownerKnown, owner);
    applyReceiveSettings(effects, slice);
    // The receive settings are already queued at this point, so effects of a transmission that
    // ends through the change of owner or slice follow them.
    handleTxEvent(state, txControl_owner(&state->tx, ownerPresent, owner), effects);
    handleTxEvent(state, txControl_controlledSlice(&state->tx, slice), effects);
}

// Touches the transmit control alone; the controlled slice and the D-STAR slice stay as they are.
void statusStep_applyTxSelection(StatusState *state, bool valid, uint32_t slice, bool dstr,
                                 StatusEffects *effects) {
    effects->count = 0;
    // Reports the selection as it was received, before the transmit control has judged it, so it
    // is printed even when no event results.
    message(effects, STATUS_MSG_AUTHORITATIVE, valid, slice, dstr);
    handleTxEvent(state, txControl_explicitSelection(&state->tx, valid, slice, dstr), effects);
}
