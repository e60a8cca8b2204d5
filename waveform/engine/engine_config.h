// Engine configuration: every environment setting of the engine, read once at set-up into one
// record, and the set-up summary lines. The parse is pure (values come from a getter), so tests
// feed texts directly. Used by dstarEngine_init on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/sync.h"

constexpr size_t ENGINE_STATION_TEXT = 64; // longest station setting kept (longer is rejected)

struct EngineConfig {
    // Diagnostics.
    bool verboseDiag, rxTimingDiag, rxTurnaroundDiag, syncTimingDiag, verboseRxIdleDiag;
    // Receive synchronisation policy.
    uint32_t syncMaxErrors, syncMissLimit, syncRealignBits;
    DStarRxSyncPolicy policy; // {max errors, miss limit, realign enabled, realign bits}
    // Station (empty text: not set; the codec then applies its defaults).
    char mycall[ENGINE_STATION_TEXT], suffix[ENGINE_STATION_TEXT], urcall[ENGINE_STATION_TEXT];
    char rpt1[ENGINE_STATION_TEXT], rpt2[ENGINE_STATION_TEXT], message[ENGINE_STATION_TEXT];
    bool stationTooLong; // a station setting did not fit its text (the codec will reject it)
    // Transmit.
    bool txInvert, txNullAmbe;
    float txGain;          // 0.05 ... 2.0
    uint32_t txPreambleMs; // 14 ... 1000
    uint64_t preambleBits; // txPreambleMs x 4800 / 1000 (the codec keeps it even, at least 64)
    // Receive additions.
    bool rxGapFill;   // CORVANE_DSTAR_RX_GAP_FILL: lost packets become silence of their length
    bool rxLateEntry; // CORVANE_DSTAR_RX_LATE_ENTRY: lock onto transmissions joined late
    bool rxFilter;    // CORVANE_DSTAR_RX_FILTER: the improved receive chain (off: the plain one)
    // Not from the environment: the service runs with --console (a human line per received over).
    bool consoleLines;
};

// Returns the variable's text, or nullptr when unset.
typedef const char *(*EngineEnvGetter)(const char *name, void *context);

// Reads every setting through the getter with its default and range.
void engineConfig_parse(EngineConfig *config, EngineEnvGetter get, void *context);
// The process environment as a getter (context unused; the text stays valid until the next call).
const char *engineConfig_processEnv(const char *name, void *context);

// "CORVANE_DSTAR_DIAG tx_invert=... sync_realign_bits=...\n" with the preamble bits as stored by
// the codec. Returns the length (0 when it does not fit).
size_t engineConfig_summary(const EngineConfig *config, uint64_t storedPreambleBits, char *out,
                            size_t size);
// "CORVANE_DSTAR_DIAG engine_setup ...\n": the settings beyond the summary (frame ring size, drain
// limits, receive gap fill and late entry). Returns the length.
size_t engineConfig_setupLine(const EngineConfig *config, char *out, size_t size);
