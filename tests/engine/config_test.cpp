// Engine configuration: each setting's default, range and parse rules, and the set-up lines.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "waveform/dstar/codec.h"
#include "waveform/engine/engine_config.h"

namespace {

using Env = std::map<std::string, std::string>;

// A missing name gives a null pointer, while a name set to an empty text gives a pointer to "", so
// the parser sees the two as different inputs. The pointer refers to the string inside the map and
// holds only while that map exists and is not changed.
const char *fromMap(const char *name, void *context) {
    const Env &env = *static_cast<const Env *>(context);
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

// The const_cast is needed because the callback's context is a plain void pointer; fromMap casts
// it back to const, so the map is not modified. Callers may pass a temporary map: it is gone once
// their statement ends, and they read only the returned config after that.
EngineConfig parse(const Env &env) {
    EngineConfig config;
    engineConfig_parse(&config, fromMap, const_cast<Env *>(&env));
    return config;
}

// Passes the parsed value through the codec's setter and reads back what the codec keeps, so the
// expected numbers cover parser and codec together. At 4800 bits per second, 100 ms gives 480
// bits; 5 ms is raised to 14 ms, which gives 67.2, then 67, and is stored as the even 66.
uint64_t storedPreamble(const EngineConfig &config) {
    DStarCodec codec;
    dstarCodec_init(&codec);
    dstarCodec_setPreambleBits(&codec, config.preambleBits);
    return codec.preambleBits;
}

TEST(EngineConfig, PreambleInBitsAsStored) {
    struct Case {
        const char *text;
        uint64_t bits;
        const char *why;
    } cases[] = {
        {nullptr, 1200, "default 250 ms"},
        {"5", 66, "clamped to 14 ms: 67 bits, kept even"},
        {"2000", 4800, "clamped to 1000 ms"},
        {"abc", 1200, "not a number: default"},
        {"100", 480, "100 ms"},
        {"-5", 1200, "sign: default"},
        {"", 1200, "empty: default"},
    };
    for (const Case &c : cases) {
        Env env;
        // A null text leaves the variable out of the map, which is a different case from the empty
        // text in the last row.
        if (c.text)
            env["CORVANE_DSTAR_TX_PREAMBLE_MS"] = c.text;
        EXPECT_EQ(storedPreamble(parse(env)), c.bits) << c.why;
    }
}

// A readable number outside 0.05 to 2.0 moves to the nearer limit, but a text that is not wholly a
// finite number gives the default 1.0. So "3" ends at 2.0, while "1.5x" does not become 1.5.
TEST(EngineConfig, TransmitGain) {
    struct Case {
        const char *text;
        float gain;
        const char *why;
    } cases[] = {
        {"3", 2.0f, "above the range"},           {"0", 0.05f, "below the range"},
        {"nan", 1.0f, "not finite: default"},     {"0.5", 0.5f, "in range"},
        {"1.5x", 1.0f, "trailing text: default"},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(parse({{"CORVANE_DSTAR_TX_GAIN", c.text}}).txGain, c.gain) << c.why;
}

// The four policy values stand in the order maximum errors, miss limit, realignment switch,
// realignment bits. One variable drives the last two: 0 clears both, and 7 keeps the switch on
// with a window of 7.
TEST(EngineConfig, ReceiveSyncPolicy) {
    struct Case {
        Env env;
        DStarRxSyncPolicy policy;
        const char *why;
    } cases[] = {
        {{}, {2, 3, 1, 24}, "defaults"},
        {{{"CORVANE_DSTAR_RX_SYNC_REALIGN_BITS", "0"}}, {2, 3, 0, 0}, "realignment off"},
        {{{"CORVANE_DSTAR_RX_SYNC_MAX_ERRORS", "30"}}, {24, 3, 1, 24}, "errors clamped"},
        {{{"CORVANE_DSTAR_RX_SYNC_MISS_LIMIT", "999"}}, {2, 255, 1, 24}, "miss limit clamped"},
        {{{"CORVANE_DSTAR_RX_SYNC_REALIGN_BITS", "7"}}, {2, 3, 1, 7}, "narrow window"},
    };
    for (const Case &c : cases) {
        const EngineConfig config = parse(c.env);
        EXPECT_EQ(config.policy.maxErrors, c.policy.maxErrors) << c.why;
        EXPECT_EQ(config.policy.missLimit, c.policy.missLimit) << c.why;
        EXPECT_EQ(config.policy.realignEnabled, c.policy.realignEnabled) << c.why;
        EXPECT_EQ(config.policy.realignBits, c.policy.realignBits) << c.why;
        // The codec must accept each parsed policy, clamped ones included, so a limit widened in
        // the parser has to stay within what the codec takes.
        DStarCodec codec;
        dstarCodec_init(&codec);
        EXPECT_EQ(dstarCodec_setRxSyncPolicy(&codec, &config.policy), 0) << c.why;
    }
}

// Only the first letter decides, in either case. An "o" counts as false, so "on" turns the
// inversion off although its default is on, while an unknown letter such as "x" leaves the default
// in place.
TEST(EngineConfig, Switches) {
    struct Case {
        Env env;
        bool txInvert, nullAmbe, gapFill, lateEntry, verbose;
        const char *why;
    } cases[] = {
        {{}, true, false, true, true, false, "defaults"},
        {{{"CORVANE_DSTAR_TX_INVERT", "on"}}, false, false, true, true, false, "on reads as o"},
        {{{"CORVANE_DSTAR_TX_INVERT", "x"}}, true, false, true, true, false, "unknown: default"},
        {{{"CORVANE_DSTAR_TX_NULL_AMBE", "Yes"}}, true, true, true, true, false, "Y is true"},
        {{{"CORVANE_DSTAR_RX_GAP_FILL", "0"}}, true, false, false, true, false, "plain chain"},
        {{{"CORVANE_DSTAR_RX_LATE_ENTRY", "false"}}, true, false, true, false, false, "no late"},
        {{{"CORVANE_DSTAR_VERBOSE_DIAG", "1"}}, true, false, true, true, true, "verbose"},
    };
    for (const Case &c : cases) {
        const EngineConfig config = parse(c.env);
        EXPECT_EQ(config.txInvert, c.txInvert) << c.why;
        EXPECT_EQ(config.txNullAmbe, c.nullAmbe) << c.why;
        EXPECT_EQ(config.rxGapFill, c.gapFill) << c.why;
        EXPECT_EQ(config.rxLateEntry, c.lateEntry) << c.why;
        EXPECT_EQ(config.verboseDiag, c.verbose) << c.why;
    }
}

TEST(EngineConfig, StationTexts) {
    const EngineConfig set =
        parse({{"CORVANE_DSTAR_MYCALL", "N0CALL"}, {"CORVANE_DSTAR_MESSAGE", "hello"}});
    EXPECT_STREQ(set.mycall, "N0CALL");
    EXPECT_STREQ(set.message, "hello");
    EXPECT_STREQ(set.urcall, "") << "unset: the codec's default applies";
    EXPECT_FALSE(set.stationTooLong);
    // A text that does not fit is dropped whole rather than cut: the field stays empty and the
    // flag tells the caller why.
    const EngineConfig longText = parse({{"CORVANE_DSTAR_MESSAGE", std::string(100, 'x')}});
    EXPECT_TRUE(longText.stationTooLong);
    EXPECT_STREQ(longText.message, "");
}

TEST(EngineConfig, SummaryLines) {
    const EngineConfig config = parse({{"CORVANE_DSTAR_TX_GAIN", "0.5"},
                                       {"CORVANE_DSTAR_RX_SYNC_REALIGN_BITS", "0"},
                                       {"CORVANE_DSTAR_RX_GAP_FILL", "n"}});
    char line[512];
    // The buffer starts uninitialised, so a return of 0 has to stop the test before the text is
    // compared. The 1200 is handed in by the caller and printed as tx_preamble_bits; it is not
    // taken from the config.
    ASSERT_GT(engineConfig_summary(&config, 1200, line, sizeof line), 0u);
    EXPECT_STREQ(line, "CORVANE_DSTAR_DIAG tx_invert=1 tx_gain=0.500 tx_preamble_bits=1200 "
                       "force_null_tx_ambe=0 verbose_rx_idle_diag=0 verbose_diag=0 "
                       "rx_timing_diag=0 rx_turnaround_diag=0 sync_timing_diag=0 "
                       "sync_max_errors=2 sync_miss_limit=3 sync_realign_bits=0\n");
    ASSERT_GT(engineConfig_setupLine(&config, line, sizeof line), 0u);
    EXPECT_STREQ(line, "CORVANE_DSTAR_DIAG engine_setup tx_frame_ring=82 drain_budget_ms=280 "
                       "drain_limit_ms=3000 rx_filter=1 rx_gap_fill=0 rx_late_entry=1\n");
    EXPECT_EQ(engineConfig_summary(&config, 1200, line, 20), 0u) << "too small a buffer";
}

} // namespace
