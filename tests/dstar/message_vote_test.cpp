// Message confirmation: a clean reception confirms alone; weak ones need an identical earlier one
// of the over or a character-wise majority of the last three; a reset starts a new over.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waveform/dstar/message_vote.h"

namespace {

// Padded with spaces to the full 20 characters, as the test demands of every text.
const char RIGHT[] = "SENSITIVITY TEST    ";

// One step of an over: what is handed to the vote and what must come back. For an unconfirmed
// verdict the expected text is the reception itself, unchanged.
struct Reception {
    const char *text; // 20 characters
    bool clean;
    uint8_t verdict;       // expected
    const char *confirmed; // expected text of the decision
};

// Short names keep the case table readable. NO is the one verdict that counts as not confirmed.
constexpr uint8_t NO = DSTAR_MESSAGE_UNCONFIRMED;
constexpr uint8_t CLEAN = DSTAR_MESSAGE_CLEAN;
constexpr uint8_t SAME = DSTAR_MESSAGE_REPEATED;
constexpr uint8_t VOTE = DSTAR_MESSAGE_MAJORITY;

// Plays each over through a fresh vote. The majority is taken per character, so it can produce a
// text that was never received whole: in the three weak receptions, position 14 reads s, S, S and
// position 7 reads V, V, X, which gives S and V. With A, B and C at position 0 no character wins,
// and the whole message stays unconfirmed.
TEST(MessageVote, ConfirmsCleanRepeatedOrMajorityReceptionsOnly) {
    // clang-format off
    const struct {
        // Order matters, because a reception is judged against the ones before it. An identical
        // copy need not be adjacent, but it must be among the last two kept.
        std::vector<Reception> over;
        const char *why;
    } cases[] = {
        {{{RIGHT, true, CLEAN, RIGHT}}, "one clean reception"},
        {{{RIGHT, false, NO, RIGHT}}, "one weak reception, even a right one"},
        {{{"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "}}, "one weak wrong reception"},
        {{{RIGHT, false, NO, RIGHT}, {RIGHT, false, SAME, RIGHT}}, "two identical weak receptions"},
        {{{"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "},
          {RIGHT, false, NO, RIGHT}}, "two weak receptions that differ"},
        {{{"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "},
          {"SENSITIVITY TEST \x8F\xB0l", false, NO, "SENSITIVITY TEST \x8F\xB0l"},
          {"SENSITIXITY TEST    ", false, VOTE, RIGHT}}, "three weak ones, each wrong elsewhere"},
        {{{"AENSITIVITY TEST    ", false, NO, "AENSITIVITY TEST    "},
          {"BENSITIVITY TEST    ", false, NO, "BENSITIVITY TEST    "},
          {"CENSITIVITY TEST    ", false, NO, "CENSITIVITY TEST    "}}, "three different at one place"},
        {{{"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "},
          {RIGHT, true, CLEAN, RIGHT},
          {RIGHT, false, SAME, RIGHT}}, "a weak copy of a clean one"},
        {{{RIGHT, false, NO, RIGHT},
          {"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "},
          {RIGHT, false, SAME, RIGHT}}, "identical to the one before the last"},
        {{{RIGHT, false, NO, RIGHT},
          {"SENSITIVITY TEsT    ", false, NO, "SENSITIVITY TEsT    "},
          {"SENSITIVITY TExT    ", false, NO, "SENSITIVITY TExT    "},
          {RIGHT, false, NO, RIGHT}},
         "only the last two are kept: the first is forgotten, and T, s, x, T has no majority of three"},
        {{{RIGHT, true, CLEAN, RIGHT}, {"OTHER MESSAGE NOW   ", true, CLEAN, "OTHER MESSAGE NOW   "}},
         "a clean new text confirms at once"},
    };
    // clang-format on
    for (const auto &c : cases) {
        DStarMessageVote vote;
        dstarMessageVote_reset(&vote);
        for (size_t i = 0; i < c.over.size(); ++i) {
            const Reception &r = c.over[i];
            // The vote receives a bare pointer without a length, so a mistyped table entry has to
            // stop the test before the call.
            ASSERT_EQ(DSTAR_MESSAGE_CHARS, std::strlen(r.text)) << c.why;
            const DStarMessageDecision d = dstarMessageVote_take(&vote, r.text, r.clean);
            EXPECT_EQ(r.verdict, d.verdict) << c.why << ", reception " << i;
            // The helper must agree with the verdict: true for clean, repeated and majority, false
            // for unconfirmed.
            EXPECT_EQ(r.verdict != NO, dstarMessageVote_confirmed(d))
                << c.why << ", reception " << i;
            // The explicit length compares exactly 20 characters, so the decision's text needs no
            // terminator.
            EXPECT_EQ(std::string(r.confirmed), std::string(d.text, DSTAR_MESSAGE_CHARS))
                << c.why << ", reception " << i;
        }
    }
}

TEST(MessageVote, ResetStartsANewOver) {
    DStarMessageVote vote;
    dstarMessageVote_reset(&vote);
    EXPECT_EQ(NO, dstarMessageVote_take(&vote, RIGHT, false).verdict);
    // Without this reset the next identical weak reception would be reported as repeated.
    dstarMessageVote_reset(&vote);
    EXPECT_EQ(NO, dstarMessageVote_take(&vote, RIGHT, false).verdict)
        << "the reception before the reset belongs to another over";
    // The reception after the reset was kept, so its copy confirms; the reset clears the history
    // but leaves the vote working.
    EXPECT_EQ(SAME, dstarMessageVote_take(&vote, RIGHT, false).verdict);
}

TEST(MessageVote, MissingArgumentsConfirmNothing) {
    DStarMessageVote vote;
    dstarMessageVote_reset(&vote);
    // Both calls claim a clean reception, which would otherwise confirm at once, so the refusal is
    // due to the null pointer alone.
    EXPECT_EQ(NO, dstarMessageVote_take(nullptr, RIGHT, true).verdict);
    EXPECT_EQ(NO, dstarMessageVote_take(&vote, nullptr, true).verdict);
    // The null text must not take up a place in the history, where later receptions would be
    // compared with it.
    EXPECT_EQ(0u, vote.count) << "nothing kept";
    // Passes by returning: resetting a null vote has to be harmless.
    dstarMessageVote_reset(nullptr);
}

} // namespace
