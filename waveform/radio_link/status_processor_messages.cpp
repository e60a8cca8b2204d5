// Status Processor texts: the messages it prints and the commands it sends, one table each.
#include <cstdio>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/radio_link/status_processor_step.h"

namespace {

// What a message's format consumes from the effect.
enum Arguments {
    // Each kind fixes the number and types of the arguments emit() passes, so a format in
    // kMessages must match its kind. The compiler cannot check this, as the formats are read from
    // a table.
    ARGS_NONE,       //
    ARGS_WORD,       // %s: word
    ARGS_NUMBER,     // %u: values[0]
    ARGS_VERSION,    // %d.%d.%d.%d: values[0..3]
    ARGS_CONTROLLED, // %u %s 0x%08X: slice, "" or "unknown/", owner
    ARGS_SELECTION,  // %d %u %d: valid, slice, dstr
};

// Pairs a message with its text and with the kind that tells emit() which effect values to pass. A
// new StatusMessage needs an entry here, or it prints nothing.
struct MessageFormat {
    StatusMessage id;
    Arguments arguments;
    const char *format;
};

// Joins adjacent string literals, so the text must be a literal and not a variable.
#define MAGENTA_LINE(text) ANSI_MAGENTA text ANSI_RESET "\n"

// Indexed by StatusMessage. Slice numbers are unsigned 32-bit: printed with %u.
const MessageFormat kMessages[] = {
    {STATUS_MSG_HANDLE, ARGS_NUMBER, MAGENTA_LINE("handle = 0x%08X")},
    {STATUS_MSG_VERSION, ARGS_VERSION, MAGENTA_LINE("version = %d.%d.%d.%d")},
    {STATUS_MSG_UNKNOWN_STATUS, ARGS_WORD,
     ANSI_YELLOW "Status Processor: unknown status " ANSI_RESET "%s\n"},
    {STATUS_MSG_MALFORMED_COMMAND, ARGS_NONE,
     ANSI_RED "Status Processor: malformed command frame" ANSI_RESET "\n"},
    {STATUS_MSG_BAD_SLICE_NUMBER, ARGS_WORD,
     ANSI_RED "Unable to parse slice number (%s)" ANSI_RESET "\n"},
    {STATUS_MSG_SLICE_REMOVED, ARGS_NUMBER, MAGENTA_LINE("slice %u has been removed")},
    {STATUS_MSG_SLICE_DSTR, ARGS_NUMBER, MAGENTA_LINE("slice %u is now in DSTR mode")},
    {STATUS_MSG_SLICE_LEFT_DSTR, ARGS_NUMBER, MAGENTA_LINE("slice %u has left DSTR mode")},
    {STATUS_MSG_SLICE_IS_TX, ARGS_NUMBER, MAGENTA_LINE("slice %u is the transmit slice")},
    {STATUS_MSG_SLICE_NOT_TX, ARGS_NUMBER, MAGENTA_LINE("slice %u is NOT the transmit slice")},
    {STATUS_MSG_TUNE_INHIBIT, ARGS_NONE,
     MAGENTA_LINE("tune transmit requested - inhibiting D-STAR waveform TX")},
    {STATUS_MSG_TX_STARTED, ARGS_NONE, MAGENTA_LINE("D-STAR waveform transmit started")},
    {STATUS_MSG_TX_UNKEY, ARGS_NONE, MAGENTA_LINE("D-STAR waveform unkey requested")},
    {STATUS_MSG_TX_ENDED, ARGS_NONE, MAGENTA_LINE("D-STAR waveform transmit ended")},
    {STATUS_MSG_REASSERT, ARGS_NUMBER,
     MAGENTA_LINE("reasserting D-STAR receive settings on slice %u")},
    {STATUS_MSG_CONTROLLED, ARGS_CONTROLLED,
     MAGENTA_LINE("controlled D-STAR slice=%u owner=%s0x%08X")},
    {STATUS_MSG_AUTHORITATIVE, ARGS_SELECTION,
     MAGENTA_LINE("authoritative TX selection: valid=%d slice=%u dstr=%d")},
    {STATUS_MSG_OVERLONG_STATUS, ARGS_NUMBER,
     ANSI_RED "Status Processor: status line over %u bytes ignored" ANSI_RESET "\n"},
};

// One command that carries all the receive settings, so they reach the radio together. The single
// %u takes the slice number from values[0].
const char kReceiveSettings[] =
    "slice s %u fm_deviation=1200 post_demod_low=0 post_demod_high=6000 "
    "dfm_pre_de_emphasis=0 post_demod_bypass=1 squelch=0";
// Frame number, then result code, both in decimal: frame 12 with code 5 gives "waveform response
// 12|5".
const char kResponse[] = "waveform response %u|%u";

// Searches by id instead of indexing, so the order of the table does not affect the result.
// Effects of other kinds and ids without an entry give nullptr.
const MessageFormat *formatOf(const StatusEffect *effect) {
    if (effect->kind != STATUS_EFFECT_MESSAGE)
        return nullptr;
    for (const MessageFormat &entry : kMessages)
        if (entry.id == effect->message)
            return &entry;
    return nullptr;
}

// Formats the message through `out` (snprintf into a buffer, or logPrintf).
template <typename Out> int emit(const StatusEffect *effect, Out out) {
    const MessageFormat *entry = formatOf(effect);
    if (!entry)
        return -1;
    const uint32_t *v = effect->values;
    switch (entry->arguments) {
    case ARGS_NONE:
        // The text is passed as data through "%s", so a percent sign in it would be printed as it
        // stands.
        return out("%s", entry->format);
    case ARGS_WORD:
        // A null word prints as empty text, since passing null to %s is undefined.
        return out(entry->format, effect->word ? effect->word : "");
    case ARGS_NUMBER:
        return out(entry->format, v[0]);
    case ARGS_VERSION:
        // The mask keeps each component within 0 to 255, so the conversion to the int that %d
        // expects cannot change its value.
        return out(entry->format, static_cast<int>(v[0] & 0xFFu), static_cast<int>(v[1] & 0xFFu),
                   static_cast<int>(v[2] & 0xFFu), static_cast<int>(v[3] & 0xFFu));
    case ARGS_CONTROLLED:
        // values[1] is a flag that picks the prefix. Slice 2 with an owner of 0 prints "slice=2
        // owner=unknown/0x00000000".
        return out(entry->format, v[0], v[1] ? "" : "unknown/", v[2]);
    case ARGS_SELECTION:
        // The two flags are cast to int for %d, while the slice number stays unsigned for %u.
        return out(entry->format, static_cast<int>(v[0]), v[1], static_cast<int>(v[2]));
    }
    return -1;
}

} // namespace

// Follows snprintf: the result is the length of the full text even when the buffer was too small,
// and -1 when the effect has no message.
int statusEffect_formatMessage(const StatusEffect *effect, char *text, size_t size) {
    return emit(effect, [&](const char *format, auto... args) {
        return snprintf(text, size, format, args...);
    });
}

void statusEffect_printMessage(const StatusEffect *effect) {
    // Prints straight through logPrintf without a buffer of its own, so no length limit is added
    // here.
    emit(effect, [](const char *format, auto... args) { return logPrintf(format, args...); });
}

// code is used for responses only; the receive settings take just the slice. For a dispatch the
// caller passes the code the command returned, for an immediate response the one stored in the
// effect.
bool statusEffect_commandText(const StatusEffect *effect, uint32_t code, char *text, size_t size) {
    // Stays -1 for kinds that have no command text, which makes the result false.
    int length = -1;
    if (effect->kind == STATUS_EFFECT_RX_SETTINGS)
        length = snprintf(text, size, kReceiveSettings, effect->values[0]);
    else if (effect->kind == STATUS_EFFECT_RESPOND || effect->kind == STATUS_EFFECT_DISPATCH)
        length = snprintf(text, size, kResponse, effect->values[0], code);
    // A length equal to size already means truncation, because the NUL needs a place too. On false
    // the buffer may hold cut text and must not be sent.
    return length >= 0 && static_cast<size_t>(length) < size;
}
