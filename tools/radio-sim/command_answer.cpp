// What radio-sim answers to the service's commands.
#include "tools/radio-sim/command_answer.h"

#include "tools/radio-sim/text.h"

#include <cstdlib>
#include <vector>

namespace {

// Splits at runs of spaces and tabs, so no word is ever empty and the callers can test the exact
// number of words. Blank text gives an empty list.
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') {
            ++end;
        }
        if (end > at) {
            out.push_back(text.substr(at, end - at));
        }
        at = end;
    }
    return out;
}

// Accepts digits only, with no sign or blank, and writes *out only on success. Ten digits are
// enough for the largest 32-bit value, 4294967295, and cannot overflow the 64-bit sum. Leading
// zeros are accepted, so "007" gives 7.
bool decimal(const std::string &text, uint64_t limit, uint64_t *out) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > limit) {
        return false;
    }
    *out = value;
    return true;
}

// A configured response is placed unchanged after the number and bar, so it has to bring its own
// result code. Otherwise the code is 0 and each id has eight hex digits.
std::string createAnswer(const SimOptions &options, uint32_t number) {
    if (options.hasCreateResponse) {
        return textf("R%u|%s\n", number, options.createResponse.c_str());
    }
    return textf("R%u|0|rx_stream_in_id=0x%08X tx_stream_in_id=0x%08X rx_stream_out_id=0x%08X "
                 "tx_stream_out_id=0x%08X\n",
                 number, options.streamIds[STREAM_RX_IN], options.streamIds[STREAM_TX_IN],
                 options.streamIds[STREAM_RX_OUT], options.streamIds[STREAM_TX_OUT]);
}

// Joins the fault names with single spaces, as in "malformed-answer late-answer".
void addFault(AnswerPlan *plan, const char *what) {
    plan->fault += plan->fault.empty() ? what : std::string(" ") + what;
}

} // namespace

// Builds the normal answer first and then lets each configured fault change it. The order matters:
// a later fault overrides what an earlier one set, while the fault text still names them all.
AnswerPlan commandAnswer_plan(const SimOptions &options, const CommandLine &command) {
    AnswerPlan plan;
    std::vector<std::string> parts = words(command.text);
    bool create = parts.size() >= 2 && parts[0] == "waveform" && parts[1] == "create";
    plan.line = create ? createAnswer(options, command.number) : textf("R%u|0\n", command.number);
    auto found = options.faults.find(command.number);
    if (found == options.faults.end()) {
        return plan;
    }
    const CommandFault &fault = found->second;
    if (fault.hasCode) {
        plan.line = textf("R%u|%s|%s\n", command.number, fault.code.c_str(), fault.message.c_str());
        addFault(&plan, "answer-code");
    }
    // This replaces a line set by the code fault just above, so with both configured the answer is
    // only "R<n>".
    if (fault.malformed) {
        plan.line = textf("R%u\n", command.number);
        addFault(&plan, "malformed-answer");
    }
    if (fault.duplicate) {
        plan.duplicate = true;
        addFault(&plan, "duplicate-answer");
    }
    if (fault.late) {
        plan.late = true;
        addFault(&plan, "late-answer");
    }
    // Only send is turned off; line, late and duplicate keep their values, so they mean something
    // only while send is true.
    if (fault.noAnswer) {
        plan.send = false;
        addFault(&plan, "no-answer");
    }
    // A dropped connection also suppresses the answer. When both are configured, the reset wins
    // over the close.
    if (fault.closeAt || fault.resetAt) {
        plan.send = false;
        plan.drop = fault.resetAt ? AnswerDrop::Reset : AnswerDrop::Close;
        addFault(&plan, fault.resetAt ? "reset-at" : "close-at");
    }
    return plan;
}

// "waveform set demo udpport=5000" has four words, and the text after the 8 characters of
// "udpport=" gives 5000. Both 0 and 65536 are refused, and *port is then left alone.
bool commandAnswer_udpPort(const std::string &text, uint16_t *port) {
    std::vector<std::string> parts = words(text);
    if (parts.size() != 4 || parts[0] != "waveform" || parts[1] != "set" ||
        parts[3].rfind("udpport=", 0) != 0) {
        return false;
    }
    uint64_t value = 0;
    if (!decimal(parts[3].substr(8), 65535, &value) || value == 0) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

// "waveform response 7|0" gives number 7 and code "0". The cut is at the first bar, so the code
// may be empty or hold further bars, but a blank inside it makes a fourth word and the line is
// refused.
bool commandAnswer_response(const std::string &text, uint32_t *number, std::string *code) {
    std::vector<std::string> parts = words(text);
    if (parts.size() != 3 || parts[0] != "waveform" || parts[1] != "response") {
        return false;
    }
    size_t bar = parts[2].find('|');
    uint64_t value = 0;
    if (bar == std::string::npos || !decimal(parts[2].substr(0, bar), UINT32_MAX, &value)) {
        return false;
    }
    *number = static_cast<uint32_t>(value);
    *code = parts[2].substr(bar + 1);
    return true;
}
