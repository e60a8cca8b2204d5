// Scenario files of radio-sim: one action per line, "<ms> <action> [args]".
#include "tools/radio-sim/scenario.h"

#include "tools/radio-sim/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Shape of what may follow an action word; parseArgs switches on it. Actions that read their
// arguments alike share one value, such as status and command with Text.
enum class Args { None, Text, RawText, PlayRx, Udp, Mic };

// One row per action word. kind is what parseLine stores first, and args picks the parseArgs
// branch that may still refine it.
struct ActionEntry {
    const char *word;
    ActionKind kind;
    Args args;
};

// Matched from top to bottom by exact, case-sensitive comparison. The mic row holds MicOn only as
// a start value: parseArgs replaces it with MicOff for "mic off".
const ActionEntry ACTIONS[] = {
    {"status", ActionKind::Status, Args::Text},
    {"command", ActionKind::Command, Args::Text},
    {"raw", ActionKind::Raw, Args::RawText},
    {"mic", ActionKind::MicOn, Args::Mic},
    {"play-rx", ActionKind::PlayRx, Args::PlayRx},
    {"echo", ActionKind::Echo, Args::None},
    {"udp", ActionKind::Udp, Args::Udp},
    {"close", ActionKind::Close, Args::None},
    {"reset", ActionKind::Reset, Args::None},
    {"stop-reading", ActionKind::StopReading, Args::None},
    {"quit", ActionKind::Quit, Args::None},
};

// Serves both directions: parseUdp goes from word to fault, scenario_udpName from fault back to
// word, so one row keeps parsing and messages in step.
struct UdpEntry {
    const char *word;
    UdpFault fault;
    bool takesAmount; // swap alone takes none
};

const UdpEntry UDP_FAULTS[] = {
    {"drop", UdpFault::Drop, true},         {"duplicate", UdpFault::Duplicate, true},
    {"swap", UdpFault::Swap, false},        {"truncate", UdpFault::Truncate, true},
    {"oversize", UdpFault::Oversize, true}, {"wrong-id", UdpFault::WrongId, true},
    {"foreign", UdpFault::Foreign, true},   {"stall", UdpFault::Stall, true},
    {"burst", UdpFault::Burst, true},       {"late", UdpFault::Late, true},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns the index of the first non-blank at or after at, or text.size() when only blanks remain,
// so the result is a valid start for substr.
size_t skipBlanks(const std::string &text, size_t at) {
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
    return at;
}

// Cuts the next blank-separated word off *rest (leading blanks skipped).
std::string takeWord(std::string *rest) {
    size_t start = skipBlanks(*rest, 0);
    size_t end = start;
    while (end < rest->size() && !isBlank((*rest)[end])) {
        ++end;
    }
    // Empty when nothing but blanks was left, which callers take as a missing argument. The blank
    // that ended the word stays in *rest, for the next takeWord or restText to skip.
    std::string word = rest->substr(start, end - start);
    *rest = rest->substr(end);
    return word;
}

// The rest of the line after the blanks that follow the last word taken.
std::string restText(const std::string &rest) {
    return rest.substr(skipBlanks(rest, 0));
}

// Accepts plain decimal digits up to and including limit; *out is written only on success.
bool parseCount(const std::string &word, uint64_t limit, uint64_t *out) {
    // strtoull itself would skip leading white space and accept a sign, turning "-1" into a huge
    // value, so the first character must be a digit.
    if (word.empty() || word[0] < '0' || word[0] > '9') {
        return false;
    }
    // strtoull sets errno on overflow but doesn't clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(word.c_str(), &end, 10);
    // The end check refuses trailing characters: "12ms" stops at 'm' and fails.
    if (errno != 0 || *end != '\0' || value > limit) {
        return false;
    }
    *out = value;
    return true;
}

// Works on its own copy of the text after "udp". For " drop 3" it takes "drop", then "3", and
// stores Drop with amount 3.
bool parseUdp(std::string rest, ScenarioAction *action, std::string *why) {
    std::string name = takeWord(&rest);
    for (const UdpEntry &udp : UDP_FAULTS) {
        if (name != udp.word) {
            continue;
        }
        action->udp = udp.fault;
        std::string amount = takeWord(&rest);
        uint64_t value = 0;
        // Anything after the amount makes the line bad. Zero is refused where an amount is needed,
        // and UINT32_MAX as the limit makes the later narrowing cast lossless.
        bool good = restText(rest).empty() &&
                    (udp.takesAmount ? parseCount(amount, UINT32_MAX, &value) && value > 0
                                     : amount.empty());
        if (!good) {
            *why = udp.takesAmount ? textf("udp %s needs one number from 1 up", udp.word)
                                   : std::string("udp swap takes no number");
            return false;
        }
        action->amount = static_cast<uint32_t>(value);
        return true;
    }
    *why = "unknown udp fault \"" + name + "\"";
    return false;
}

// Expects action->kind already set from the entry and rest to start right after the action word.
// On false, *why holds the reason without the line number, which scenario_parse adds.
bool parseArgs(const ActionEntry &entry, std::string rest, ScenarioAction *action,
               std::string *why) {
    switch (entry.args) {
    case Args::None:
        if (!restText(rest).empty()) {
            *why = std::string(entry.word) + " takes no arguments";
            return false;
        }
        return true;
    case Args::Text:
        // Inner and trailing blanks are part of the text; only the leading ones go.
        action->text = restText(rest);
        if (action->text.empty()) {
            *why = std::string(entry.word) + " needs a text";
            return false;
        }
        return true;
    case Args::RawText:
        if (restText(rest).empty()) {
            *why = "raw needs a text";
            return false;
        }
        // The decoder's result and its *why are passed on as they come, so a bad escape fails the
        // line like any other argument error.
        return textEscape_decode(restText(rest), &action->text, why);
    case Args::Mic: {
        std::string state = takeWord(&rest);
        if ((state != "on" && state != "off") || !restText(rest).empty()) {
            *why = "mic needs on or off";
            return false;
        }
        action->kind = state == "on" ? ActionKind::MicOn : ActionKind::MicOff;
        return true;
    }
    case Args::PlayRx: {
        // The file name is one word, so a path containing blanks can't be given: its second part
        // would be read as the flag.
        action->text = takeWord(&rest);
        std::string flag = takeWord(&rest);
        if (action->text.empty() || !(flag.empty() || flag == "negate") ||
            !restText(rest).empty()) {
            *why = "play-rx needs FILE [negate]";
            return false;
        }
        action->negate = flag == "negate";
        return true;
    }
    case Args::Udp:
        return parseUdp(rest, action, why);
    }
    return false;
}

// Takes time, then action word, then arguments. "1500 udp drop 3" gives atMs 1500 and source "udp
// drop 3", and hands " drop 3" to parseArgs.
bool parseLine(const std::string &line, ScenarioAction *action, std::string *why) {
    std::string rest = line;
    std::string time = takeWord(&rest);
    // This limit keeps atMs * SIM_NS_PER_MS within 64 bits when the due time is worked out.
    if (!parseCount(time, UINT64_MAX / 1000000, &action->atMs)) {
        *why = "a line starts with the time in whole milliseconds, not \"" + time + "\"";
        return false;
    }
    // Saved before the action word is cut off, because the event log shows the action together
    // with its arguments.
    action->source = restText(rest);
    std::string word = takeWord(&rest);
    for (const ActionEntry &entry : ACTIONS) {
        if (word == entry.word) {
            action->kind = entry.kind;
            return parseArgs(entry, rest, action, why);
        }
    }
    *why =
        word.empty() ? std::string("no action after the time") : "unknown action \"" + word + "\"";
    return false;
}

} // namespace

bool scenario_parse(const std::string &content, std::vector<ScenarioAction> *actions,
                    std::string *error) {
    // Earlier contents are discarded. After a failure the vector still holds the actions of the
    // lines before the bad one, unsorted.
    actions->clear();
    size_t start = 0;
    unsigned number = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a line feed counts too; start then moves past the content and
            // ends the loop.
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        // Files with CR LF line ends work: a CR left in place would become part of the last word
        // or text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t first = skipBlanks(line, 0);
        if (first == line.size() || line[first] == '#') {
            continue;
        }
        ScenarioAction action;
        std::string why;
        if (!parseLine(line, &action, &why)) {
            *error = textf("line %u: %s", number, why.c_str());
            return false;
        }
        action.line = number;
        actions->push_back(std::move(action));
    }
    // Must be stable: two actions at 1500 ms run in file order. sim_runActions relies on the time
    // order, as it stops at the first action not yet due.
    std::stable_sort(
        actions->begin(), actions->end(),
        [](const ScenarioAction &a, const ScenarioAction &b) { return a.atMs < b.atMs; });
    return true;
}

const char *scenario_udpName(UdpFault fault) {
    for (const UdpEntry &udp : UDP_FAULTS) {
        if (udp.fault == fault) {
            return udp.word;
        }
    }
    // Reached only for a value that has no row in UDP_FAULTS.
    return "?";
}
