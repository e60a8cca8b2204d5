// Confirmation of received slow-data messages: clean, repeated, or a majority of three.
//
// The character-wise majority takes, at every position, the character at least two of the three
// receptions share; one position where all three differ leaves the reception unconfirmed. Two
// receptions with the same wrong character at one place would outvote a right third; their errors
// come from different noise, which makes that rare, and a clean reception needs no vote at all.
#include <cstring>

#include "waveform/dstar/message_vote.h"

namespace {

bool majority(const char *a, const char *b, const char *c, char *out) {
    for (size_t i = 0; i < DSTAR_MESSAGE_CHARS; ++i) {
        if (a[i] == b[i] || a[i] == c[i])
            out[i] = a[i];
        else if (b[i] == c[i])
            out[i] = b[i];
        else
            return false;
    }
    return true;
}

void keep(DStarMessageVote *vote, const char *text20) {
    std::memmove(vote->earlier[1], vote->earlier[0], DSTAR_MESSAGE_CHARS);
    std::memcpy(vote->earlier[0], text20, DSTAR_MESSAGE_CHARS);
    if (vote->count < DSTAR_MESSAGE_VOTE_KEPT)
        vote->count++;
}

} // namespace

void dstarMessageVote_reset(DStarMessageVote *vote) {
    if (vote)
        std::memset(vote, 0, sizeof *vote);
}

DStarMessageDecision dstarMessageVote_take(DStarMessageVote *vote, const char *text20, bool clean) {
    DStarMessageDecision d{};
    d.verdict = DSTAR_MESSAGE_UNCONFIRMED;
    if (!vote || !text20)
        return d;
    std::memcpy(d.text, text20, DSTAR_MESSAGE_CHARS);
    if (clean) {
        d.verdict = DSTAR_MESSAGE_CLEAN;
    } else {
        for (size_t i = 0; i < vote->count && d.verdict == DSTAR_MESSAGE_UNCONFIRMED; ++i) {
            if (std::memcmp(vote->earlier[i], text20, DSTAR_MESSAGE_CHARS) == 0)
                d.verdict = DSTAR_MESSAGE_REPEATED;
        }
        if (d.verdict == DSTAR_MESSAGE_UNCONFIRMED && vote->count == DSTAR_MESSAGE_VOTE_KEPT &&
            majority(text20, vote->earlier[0], vote->earlier[1], d.text))
            d.verdict = DSTAR_MESSAGE_MAJORITY;
        if (d.verdict == DSTAR_MESSAGE_UNCONFIRMED)
            std::memcpy(d.text, text20, DSTAR_MESSAGE_CHARS); // a failed majority wrote into it
    }
    keep(vote, text20);
    return d;
}

bool dstarMessageVote_confirmed(const DStarMessageDecision &decision) {
    return decision.verdict != DSTAR_MESSAGE_UNCONFIRMED;
}
