// Station identity check: every rule's edges, the defaults of unset values, empty values, and the
// order in which a first failure hides the later ones.
#include "waveform/service/station_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "waveform/platform/process.h"

namespace {

// Puts station settings into the environment, runs validateStationIdentity and compares its
// answer: null for a valid identity, else the text for the first rule that failed. Each table row
// describes a complete environment, because the variables are cleared before its settings are
// applied and once more after the last row. MYCALL is required and checked first, so rows about
// another variable also set a valid one; otherwise its error would hide the result they are after.
const char MYCALL[] = "CORVANE_DSTAR_MYCALL";
const char SUFFIX[] = "CORVANE_DSTAR_MYCALL_SUFFIX";
const char URCALL[] = "CORVANE_DSTAR_URCALL";
const char RPT1[] = "CORVANE_DSTAR_RPT1";
const char RPT2[] = "CORVANE_DSTAR_RPT2";
const char MESSAGE[] = "CORVANE_DSTAR_MESSAGE";
// A variable that a row sets but this list lacks would keep its value and affect the rows after
// it.
const char *const ALL[] = {MYCALL, SUFFIX, URCALL, RPT1, RPT2, MESSAGE};

const char BAD_MYCALL[] = "Invalid D-STAR MYCALL";
const char BAD_SUFFIX[] = "Invalid D-STAR MYCALL suffix";
const char BAD_URCALL[] = "Invalid D-STAR URCALL";
// One text serves both RPT1 and RPT2, so the result does not tell which of them was wrong.
const char BAD_ROUTING[] = "Invalid D-STAR repeater routing";
const char BAD_MESSAGE[] = "Invalid D-STAR message";

struct Setting {
    const char *variable;
    const char *value;
};

struct Case {
    std::vector<Setting> settings; // everything else unset
    const char *expected;          // nullptr: valid
    const char *why;
};

void unsetAll() {
    for (const char *variable : ALL)
        plat_envUnset(variable);
}

// ASSERT_TRUE returns from this helper only, not from the test: after a failed set the test is
// marked failed, but check still validates the row.
void apply(const std::vector<Setting> &settings) {
    unsetAll();
    for (const Setting &s : settings)
        ASSERT_TRUE(plat_envSet(s.variable, s.value)) << s.variable;
}

void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        apply(c.settings);
        const char *got = validateStationIdentity();
        // Compares the characters, not the pointers, and accepts null only against null, so the
        // same line serves valid and invalid rows.
        EXPECT_STREQ(got, c.expected) << c.why;
    }
    unsetAll();
}

// Together the rows demand three to eight characters, only capital letters and digits, with at
// least one of each. "W1" has both kinds and fails on length alone; "WABC" has a good length and
// fails for want of a digit.
TEST(StationIdentity, MyCall) {
    check({
        {{{MYCALL, "W1AW"}}, nullptr, "letters and a digit"},
        {{}, BAD_MYCALL, "unset: required even when nothing else is set"},
        {{{MYCALL, "WABC"}}, BAD_MYCALL, "no digit"},
        {{{MYCALL, "1234"}}, BAD_MYCALL, "no letter"},
        {{{MYCALL, "W1"}}, BAD_MYCALL, "two characters"},
        {{{MYCALL, "W1A"}}, nullptr, "three characters"},
        {{{MYCALL, "W1AWXYZ1"}}, nullptr, "eight characters"},
        {{{MYCALL, "W1AWXYZ12"}}, BAD_MYCALL, "nine characters"},
        {{{MYCALL, "w1aw"}}, BAD_MYCALL, "lower case"},
        {{{MYCALL, "W1aW"}}, BAD_MYCALL, "one lower-case letter"},
        {{{MYCALL, "W1 AW"}}, BAD_MYCALL, "space"},
        {{{MYCALL, "/W1AW"}}, BAD_MYCALL, "slash"},
        {{{MYCALL, "W1AW-"}}, BAD_MYCALL, "dash"},
    });
}

// One to four capital letters or digits. Unlike MYCALL, the suffix needs no mix of both: "1" alone
// passes.
TEST(StationIdentity, Suffix) {
    check({
        {{{MYCALL, "W1AW"}, {SUFFIX, "ABCD"}}, nullptr, "four characters"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "1"}}, nullptr, "one digit"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "ABCDE"}}, BAD_SUFFIX, "five characters"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "ab"}}, BAD_SUFFIX, "lower case"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "A B"}}, BAD_SUFFIX, "space"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "/A"}}, BAD_SUFFIX, "slash"},
    });
}

// At most eight characters, where a slash may only come first and at least one letter or digit is
// needed. Trailing spaces count towards the length: "CQCQCQ  " is 6 + 2 = 8 and just fits.
TEST(StationIdentity, UrCall) {
    check({
        {{{MYCALL, "W1AW"}}, nullptr, "unset: CQCQCQ"},
        {{{MYCALL, "W1AW"}, {URCALL, "/W1AW"}}, nullptr, "leading slash before more"},
        {{{MYCALL, "W1AW"}, {URCALL, "/"}}, BAD_URCALL, "a lone slash"},
        {{{MYCALL, "W1AW"}, {URCALL, "W1AW/"}}, BAD_URCALL, "slash not first"},
        {{{MYCALL, "W1AW"}, {URCALL, "//W1"}}, BAD_URCALL, "second slash"},
        {{{MYCALL, "W1AW"}, {URCALL, "/ "}}, BAD_URCALL, "slash and space: no letter or digit"},
        {{{MYCALL, "W1AW"}, {URCALL, "CQCQCQ  "}}, nullptr, "eight with trailing spaces"},
        {{{MYCALL, "W1AW"}, {URCALL, "        "}}, BAD_URCALL, "eight spaces"},
        {{{MYCALL, "W1AW"}, {URCALL, "CQCQCQCQC"}}, BAD_URCALL, "nine characters"},
        {{{MYCALL, "W1AW"}, {URCALL, "cqcqcq"}}, BAD_URCALL, "lower case"},
        {{{MYCALL, "W1AW"}, {URCALL, "E"}}, nullptr, "one letter"},
    });
}

// Spaces inside the text are allowed and count: "W1AW   B" is 4 + 3 + 1 = 8 and passes, while
// "W1AW   BC" is 9 and fails. The module letter need not be in the eighth place, as "W1AW  B" with
// seven characters shows.
TEST(StationIdentity, RepeaterRouting) {
    check({
        {{{MYCALL, "W1AW"}, {RPT1, "W1AW  B"}}, nullptr, "call, two spaces, module"},
        {{{MYCALL, "W1AW"}, {RPT2, "        "}}, BAD_ROUTING, "RPT2 of eight spaces"},
        {{{MYCALL, "W1AW"}, {RPT1, "/W1AW"}}, BAD_ROUTING, "slash is for URCALL only"},
        {{{MYCALL, "W1AW"}, {RPT1, "direct"}}, BAD_ROUTING, "lower case"},
        {{{MYCALL, "W1AW"}, {RPT2, "W1AW   BC"}}, BAD_ROUTING, "RPT2 of nine characters"},
        {{{MYCALL, "W1AW"}, {RPT1, "W1AW   B"}, {RPT2, "W1AW   G"}}, nullptr, "both eight"},
    });
}

// At most 20 bytes, each from 0x20 to 0x7E, with the bar excluded. The last row has only five
// bytes, so it fails on the values 0xC3 and 0xA9 and not on length.
TEST(StationIdentity, Message) {
    check({
        {{{MYCALL, "W1AW"}, {MESSAGE, "Hello from W1AW 1234"}}, nullptr, "exactly 20 printable"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "Hello from W1AW 12345"}}, BAD_MESSAGE, "21 characters"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "tab\there"}}, BAD_MESSAGE, "a tab"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "a|b"}}, BAD_MESSAGE, "a bar in the middle"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "|"}}, BAD_MESSAGE, "a bar alone"},
        {{{MYCALL, "W1AW"}, {MESSAGE, " ~lower case ok~ "}}, nullptr, "space to tilde"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "del\x7f"}}, BAD_MESSAGE, "0x7F"},
        {{{MYCALL, "W1AW"}, {MESSAGE, "caf\xc3\xa9"}}, BAD_MESSAGE, "bytes above 0x7E"},
    });
}

// Each row breaks at least two rules and expects the text of the earlier one, which pins the order
// MYCALL, suffix, URCALL, routing, message.
TEST(StationIdentity, FirstFailureWins) {
    check({
        {{{MYCALL, "w1aw"}, {MESSAGE, "a|b"}}, BAD_MYCALL, "MYCALL before the message"},
        {{{MYCALL, "W1AW"}, {SUFFIX, "abcde"}, {URCALL, "/"}}, BAD_SUFFIX, "suffix before URCALL"},
        {{{MYCALL, "W1AW"}, {URCALL, "/"}, {RPT1, "/X"}}, BAD_URCALL, "URCALL before routing"},
        {{{MYCALL, "W1AW"}, {RPT2, "x"}, {MESSAGE, "|"}}, BAD_ROUTING, "routing before message"},
    });
}

#ifndef _WIN32
// A variable set to the empty text is not unset: only unset URCALL, RPT1 and RPT2 get defaults.
// (Windows removes a variable that is set to the empty text, so only POSIX can hold one.)
TEST(StationIdentity, SetButEmpty) {
    struct EmptyCase {
        const char *variable;
        const char *expected;
        const char *why;
    } cases[] = {
        {MYCALL, BAD_MYCALL, "empty MYCALL"},
        {SUFFIX, nullptr, "empty suffix: no suffix"},
        {URCALL, BAD_URCALL, "empty URCALL: length 0"},
        {RPT1, BAD_ROUTING, "empty RPT1: length 0"},
        {RPT2, BAD_ROUTING, "empty RPT2: length 0"},
        {MESSAGE, nullptr, "empty message: no message"},
    };
    for (const EmptyCase &c : cases) {
        unsetAll();
        // The other rows need a valid MYCALL to get past the first rule; the MYCALL row tests that
        // rule itself.
        if (c.variable != MYCALL)
            plat_envSet(MYCALL, "W1AW");
        // Calls setenv directly so that the variable really exists with an empty value. The last
        // argument, 1, lets it replace a value that is already there.
        ASSERT_EQ(setenv(c.variable, "", 1), 0);
        EXPECT_STREQ(validateStationIdentity(), c.expected) << c.why;
    }
    unsetAll();
}
#endif

} // namespace
