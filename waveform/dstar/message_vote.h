// Confirmation of received slow-data messages. A message heard with weak bits may be wrong, and a
// wrong text must not reach the radio as the station's; a transmitter sends its message once in
// every other superframe, so an over usually brings several receptions. A reception is confirmed
// when it was clean (no weak bit in its superframe), when it is identical to an earlier one of the
// same over, or when the last three receptions agree in every character by majority (the majority
// text is then the confirmed one). Anything else is unconfirmed and not the station's yet.
// The record holds one over's earlier receptions; its owner (the engine's receive pipeline,
// dstar-decode's message lines) keeps one per followed transmission and resets it when one starts
// or ends. Whoever owns the record calls; pure steps, no allocation, nothing printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/tx_header.h"

constexpr size_t DSTAR_MESSAGE_VOTE_KEPT = 2; // earlier receptions kept for the vote

struct DStarMessageVote {
    char earlier[DSTAR_MESSAGE_VOTE_KEPT][DSTAR_MESSAGE_CHARS]; // newest first
    uint8_t count;                                              // receptions kept, 0 ... 2
};

enum DStarMessageVerdict : uint8_t {
    DSTAR_MESSAGE_UNCONFIRMED = 0, // weak, and no earlier reception agrees (yet)
    DSTAR_MESSAGE_CLEAN = 1,       // no weak bit: confirmed alone
    DSTAR_MESSAGE_REPEATED = 2,    // identical to an earlier reception of the over
    DSTAR_MESSAGE_MAJORITY = 3,    // every character agreed by two of the last three receptions
};

struct DStarMessageDecision {
    uint8_t verdict;                // DStarMessageVerdict
    char text[DSTAR_MESSAGE_CHARS]; // the confirmed text (the majority's), else the reception's
};

// Forgets every reception (a new over).
void dstarMessageVote_reset(DStarMessageVote *vote);

// Judges one reception of 20 characters, clean when its superframe had bit reliabilities and no
// weak bit, and keeps it for the next votes. A missing argument gives UNCONFIRMED and changes
// nothing.
DStarMessageDecision dstarMessageVote_take(DStarMessageVote *vote, const char *text20, bool clean);

// True for the verdicts that make the text the station's.
bool dstarMessageVote_confirmed(const DStarMessageDecision &decision);
