// TxPhase: every operation from every phase.
#include <gtest/gtest.h>

#include "waveform/engine/tx_phase.h"

namespace {

// Steps a plain TxPhaseState through txPhase_step, so each row starts from exactly the phase it
// names. A refused operation returns false and must leave the phase as it was.
TEST(EngineTxPhase, Transitions) {
    const TxPhaseValue I = TX_PHASE_IDLE, K = TX_PHASE_KEYED, U = TX_PHASE_UNKEYING,
                       E = TX_PHASE_ENDING;
    // Each row stands alone: reset is the request flag after one operation on a state where it was
    // clear.
    struct Case {
        TxPhaseValue from;
        TxPhaseOp op;
        bool result;
        TxPhaseValue to;
        bool reset; // reset request afterwards (starting clear)
        const char *why;
    } cases[] = {
        // clang-format off
        {I, TX_PHASE_OP_START,       true,  K, false, "start from Idle"},
        {K, TX_PHASE_OP_START,       false, K, false, "second start does nothing"},
        {U, TX_PHASE_OP_START,       false, U, false, "no start while unkeying"},
        {K, TX_PHASE_OP_UNKEY,       true,  U, false, "unkey while keyed"},
        {I, TX_PHASE_OP_UNKEY,       false, I, false, "unkey while idle"},
        {E, TX_PHASE_OP_UNKEY,       false, E, false, "unkey while ending"},
        {U, TX_PHASE_OP_END_PATTERN, true,  E, false, "end pattern queued"},
        {K, TX_PHASE_OP_END_PATTERN, false, K, false, "no end pattern before unkey"},
        {E, TX_PHASE_OP_TAIL_DONE,   true,  I, true,  "tail sent"},
        {U, TX_PHASE_OP_TAIL_DONE,   false, U, false, "no tail before the end pattern"},
        {K, TX_PHASE_OP_STOP,        true,  I, true,  "stop while keyed"},
        {E, TX_PHASE_OP_STOP,        true,  I, true,  "stop while ending"},
        {I, TX_PHASE_OP_STOP,        false, I, false, "stop while idle"},
        {K, TX_PHASE_OP_REQUEST_RESET, true, K, true, "request reset"},
        // clang-format on
    };
    for (const Case &c : cases) {
        // The transmission number starts at 7, not 0, so that both a wrong increment and a wrong
        // reset to zero would show.
        TxPhaseState state{c.from, false, 7};
        EXPECT_EQ(txPhase_step(&state, c.op), c.result) << c.why;
        EXPECT_EQ(state.phase, c.to) << c.why;
        EXPECT_EQ(state.resetRequested, c.reset) << c.why;
        // A refused start must not count: only the row that starts from Idle expects 8.
        const bool started = c.op == TX_PHASE_OP_START && c.result;
        EXPECT_EQ(state.transmission, started ? 8u : 7u) << c.why << ": only a start counts";
    }
}

// Uses the TxPhase object through txPhase_apply, which needs txPhase_init before and
// txPhase_destroy after. For TAKE_RESET the result tells whether a request was pending, not
// whether the phase changed.
TEST(EngineTxPhase, TakeResetReadsAndClears) {
    TxPhase phase;
    ASSERT_TRUE(txPhase_init(&phase));
    EXPECT_FALSE(txPhase_apply(&phase, TX_PHASE_OP_TAKE_RESET));
    EXPECT_TRUE(txPhase_apply(&phase, TX_PHASE_OP_START));
    EXPECT_TRUE(txPhase_active(&phase));
    // Stopping goes back to Idle and also leaves a reset request behind, which stays until
    // somebody takes it.
    EXPECT_TRUE(txPhase_apply(&phase, TX_PHASE_OP_STOP));
    EXPECT_EQ(txPhase_get(&phase), TX_PHASE_IDLE);
    EXPECT_TRUE(txPhase_apply(&phase, TX_PHASE_OP_TAKE_RESET));
    // Reading the request clears it, so one stop leads to one reset.
    EXPECT_FALSE(txPhase_apply(&phase, TX_PHASE_OP_TAKE_RESET)) << "taken once";
    txPhase_destroy(&phase);
}

} // namespace
