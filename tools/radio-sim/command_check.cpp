// Checks of the service's command lines: form and numbering.
#include "tools/radio-sim/command_check.h"

#include "tools/radio-sim/text.h"

// Checks a command line from left to right, stopping at the first error, and writes *out only when
// every check has passed. The order of the numbers is judged separately, against a
// CommandNumbering that the caller keeps between calls. Both functions explain a failure in *why
// and leave it untouched on success.
bool commandCheck_parse(const std::string &line, CommandLine *out, std::string *why) {
    if (line.size() + 1 > COMMAND_MAX_LINE) {
        *why = textf("line of %zu bytes with its line feed, more than %zu", line.size() + 1,
                     COMMAND_MAX_LINE);
        return false;
    }
    if (line.empty() || line[0] != 'C') {
        *why = "does not start with C";
        return false;
    }
    size_t at = 1;
    uint64_t number = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        number = number * 10 + static_cast<uint64_t>(line[at] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing, however many digits
        // follow.
        if (number > UINT32_MAX) {
            *why = "number above 32 bits";
            return false;
        }
        ++at;
    }
    if (at == 1) {
        *why = "no number after C";
        return false;
    }
    // This also refuses "C0|...", so a parsed number is at least 1 and 0 stays free to mean that
    // none has been seen.
    if (line[1] == '0') {
        *why = "number with a leading zero";
        return false;
    }
    if (at >= line.size() || line[at] != '|') {
        *why = "no bar after the number";
        return false;
    }
    std::string text = line.substr(at + 1);
    if (text.empty()) {
        *why = "empty command text";
        return false;
    }
    if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos) {
        *why = "carriage return or NUL inside the command text";
        return false;
    }
    out->number = static_cast<uint32_t>(number);
    out->text = std::move(text);
    return true;
}

bool commandCheck_number(CommandNumbering *numbering, uint32_t number, std::string *why) {
    uint32_t last = numbering->last;
    // Stored before the checks, so one gap is reported once: after 3, a 7 counts as skipped and
    // the following 8 is accepted.
    numbering->last = number;
    if (number <= last) {
        *why = textf("not increasing: %u after %u", number, last);
        return false;
    }
    if (number != last + 1) {
        *why = textf("skipped: %u after %u", number, last);
        return false;
    }
    return true;
}
