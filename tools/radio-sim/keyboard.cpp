// Typed push-to-talk commands of radio-sim: a table of words, each with a small step.
//
// "key" first hands the slice to the service (the command the client would send) and reports it
// as a D-STAR transmit slice, once per connection; then, like a radio whose PTT is pressed,
// reports the interlock as PTT_REQUESTED from software and starts the microphone stream. "unkey"
// reports UNKEY_REQUESTED at once, and READY with the microphone off a second later, the time a
// radio gives the waveform to finish its over; a new "key" waits until then.
#include "tools/radio-sim/keyboard.h"

#include "tools/radio-sim/text.h"

#include <cstring>

// Turns one typed line into a KeyOutcome, which holds a reply and a list of timed actions; nothing
// is carried out here. keyboard_step splits the line into a word and its argument, finds the word
// in a table and calls its step. The steps key and unkey share the KeyState, which decides whether
// the next press or release is accepted. A refused line changes no state and yields no actions.
const char KEYBOARD_HELP[] =
    "typed commands (one per line on standard input):\n"
    "  key                 push to talk: PTT_REQUESTED and the microphone on\n"
    "  unkey               release: UNKEY_REQUESTED, then READY and the microphone off 1 s later\n"
    "  play FILE [negate]  queue FILE (f32le or WAV, 24 kHz) on the receive input\n"
    "  help                this list\n"
    "  quit                stop radio-sim\n";

namespace {

// atMs is a delay counted from the typed command, not a clock time. The text also serves as the
// source until a step replaces it.
ScenarioAction action(uint64_t atMs, ActionKind kind, const std::string &text) {
    ScenarioAction a;
    a.atMs = atMs;
    a.kind = kind;
    a.text = text;
    a.source = text;
    return a;
}

KeyOutcome refuse(const std::string &why) {
    KeyOutcome out;
    out.reply = why;
    out.refused = true;
    return out;
}

// Carriage returns count as blanks, so lines ending in CR LF work too. Text of blanks alone
// becomes empty.
std::string trim(const std::string &s) {
    size_t from = s.find_first_not_of(" \t\r");
    if (from == std::string::npos)
        return "";
    size_t to = s.find_last_not_of(" \t\r");
    return s.substr(from, to - from + 1);
}

using Step = KeyOutcome (*)(KeyState *state, const std::string &rest, bool ready, uint64_t nowMs);

// All refusals come before the first change to the state, so a rejected press can simply be typed
// again.
KeyOutcome key(KeyState *state, const std::string &rest, bool ready, uint64_t nowMs) {
    if (!rest.empty())
        return refuse("key takes no argument");
    if (!ready)
        return refuse("not keyed: no service has registered yet");
    if (state->keyed)
        return refuse("already keyed; type unkey to release");
    // An unkey at 5000 ms with the delay of 1 s sets the limit to 6000: a key at 5400 is refused
    // with 600 ms to go, and one at 6000 is accepted.
    if (nowMs < state->unkeyingUntilMs)
        return refuse(textf("not keyed: the last over ends in %llu ms; key again then",
                            static_cast<unsigned long long>(state->unkeyingUntilMs - nowMs)));
    KeyOutcome out;
    // The slice is handed over before the interlock report, so the transmit slice is known when
    // PTT_REQUESTED arrives. Later presses skip this until sliceTaken is false again, and no step
    // here clears it.
    if (!state->sliceTaken) {
        out.actions.push_back(
            action(0, ActionKind::Command,
                   textf("slice %u tx_select %u 1", KEYBOARD_SLICE, KEYBOARD_SLICE)));
        out.actions.push_back(action(0, ActionKind::Status,
                                     textf("slice %u in_use=1 mode=DSTR tx=1", KEYBOARD_SLICE)));
        state->sliceTaken = true;
    }
    out.actions.push_back(action(0, ActionKind::Status, "interlock state=PTT_REQUESTED source=SW"));
    out.actions.push_back(action(0, ActionKind::MicOn, ""));
    state->keyed = true;
    out.reply = "keyed: PTT_REQUESTED, microphone on";
    return out;
}

KeyOutcome unkey(KeyState *state, const std::string &rest, bool ready, uint64_t nowMs) {
    if (!rest.empty())
        return refuse("unkey takes no argument");
    if (!ready || !state->keyed)
        return refuse("not keyed");
    KeyOutcome out;
    out.actions.push_back(action(0, ActionKind::Status, "interlock state=UNKEY_REQUESTED"));
    // READY and the microphone's end carry the same delay, so the stream keeps running between the
    // release and READY.
    out.actions.push_back(
        action(KEYBOARD_READY_AFTER_MS, ActionKind::Status, "interlock state=READY"));
    out.actions.push_back(action(KEYBOARD_READY_AFTER_MS, ActionKind::MicOff, ""));
    state->keyed = false;
    // keyed is already false here, so this limit is what holds back a new key. Without it, the
    // READY and MicOff still to come would fall into the new over.
    state->unkeyingUntilMs = nowMs + KEYBOARD_READY_AFTER_MS;
    out.reply = "unkeyed: UNKEY_REQUESTED, READY and microphone off in 1 s";
    return out;
}

KeyOutcome play(KeyState *, const std::string &rest, bool ready, uint64_t) {
    std::string file = rest;
    bool negate = false;
    const std::string suffix = " negate";
    // The suffix includes its space and must follow at least one character, so "play negate" looks
    // for a file called "negate".
    if (file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
        negate = true;
        file = trim(file.substr(0, file.size() - suffix.size()));
    }
    if (file.empty())
        return refuse("play needs a FILE");
    if (!ready)
        return refuse("not played: no service has registered yet");
    KeyOutcome out;
    ScenarioAction a = action(0, ActionKind::PlayRx, file);
    a.negate = negate;
    // The source keeps the argument as typed, with its negate word, while text holds only the file
    // name.
    a.source = rest;
    out.actions.push_back(a);
    out.reply = "queued on the receive input: " + file + (negate ? " (negated)" : "");
    return out;
}

KeyOutcome help(KeyState *, const std::string &, bool, uint64_t) {
    KeyOutcome out;
    // The help text ends in a line feed, which is left out so that the reply has none at its end,
    // like the other replies.
    out.reply = std::string(KEYBOARD_HELP, std::strlen(KEYBOARD_HELP) - 1);
    return out;
}

// Needs no registered service and ignores the key state, so it also works during an over.
KeyOutcome quit(KeyState *, const std::string &rest, bool, uint64_t) {
    if (!rest.empty())
        return refuse("quit takes no argument");
    KeyOutcome out;
    out.actions.push_back(action(0, ActionKind::Quit, ""));
    out.reply = "quitting";
    return out;
}

struct Word {
    const char *word;
    Step step;
};

// Words are compared whole and with their case, so the order of the entries does not matter and
// "key" cannot catch "keys". A new word needs an entry here and a line in KEYBOARD_HELP.
const Word WORDS[] = {
    {"key", key}, {"unkey", unkey}, {"play", play}, {"help", help}, {"?", help}, {"quit", quit},
};

} // namespace

KeyOutcome keyboard_step(KeyState *state, const std::string &line, bool ready, uint64_t nowMs) {
    const std::string text = trim(line);
    // A blank line is not an error: it gives an outcome with no actions that is not built by
    // refuse.
    if (text.empty())
        return KeyOutcome{};
    const size_t space = text.find_first_of(" \t");
    // Without a blank, space is npos and substr takes the whole text as the word.
    const std::string word = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : trim(text.substr(space));
    for (const Word &entry : WORDS) {
        if (word == entry.word)
            return entry.step(state, rest, ready, nowMs);
    }
    return refuse("unknown command \"" + word + "\"; type help");
}
