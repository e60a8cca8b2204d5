// Engine configuration: the environment settings of the engine and the set-up summary lines.
#include "waveform/engine/engine_config.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "waveform/common/env.h"
#include "waveform/engine/engine_limits.h"
#include "waveform/platform/process.h"

namespace {

// An unset variable reaches the parser as nullptr together with the default. The text is parsed
// before the getter runs again, which matters because engineConfig_processEnv reuses its buffer.
bool readBool(EngineEnvGetter get, void *context, const char *name, bool defaultValue) {
    return env_parseBool(get(name, context), defaultValue);
}

// Same path as readBool, with the range handed to the parser along with the default, so each
// caller states its limits in one place.
uint32_t readUnsigned(EngineEnvGetter get, void *context, const char *name, uint32_t defaultValue,
                      uint32_t minimum, uint32_t maximum) {
    return env_parseUnsigned(get(name, context), defaultValue, minimum, maximum);
}

// Copies the text; false when it does not fit (the field is then left empty).
bool readText(EngineEnvGetter get, void *context, const char *name, char *out) {
    // An unset variable counts as fitting and leaves the field empty, so false is reserved for a
    // text that is too long.
    const char *text = get(name, context);
    out[0] = 0;
    if (!text)
        return true;
    const size_t length = std::strlen(text);
    // The terminating zero needs a place too: with 64 bytes a text of 63 characters is kept and
    // one of 64 is refused. Nothing is ever cut short, so a shortened callsign cannot slip
    // through.
    if (length >= ENGINE_STATION_TEXT)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

} // namespace

// Starts from a zeroed record, so consoleLines, which has no variable, is false until the caller
// sets it. The getter is called once per setting, and each value is converted or copied before the
// next call.
void engineConfig_parse(EngineConfig *config, EngineEnvGetter get, void *context) {
    *config = EngineConfig{};
    config->verboseDiag = readBool(get, context, "CORVANE_DSTAR_VERBOSE_DIAG", false);
    config->rxTimingDiag = readBool(get, context, "CORVANE_DSTAR_DIAG_RX_TIMING", false);
    config->rxTurnaroundDiag = readBool(get, context, "CORVANE_DSTAR_DIAG_RX_TURNAROUND", false);
    config->syncTimingDiag = readBool(get, context, "CORVANE_DSTAR_DIAG_SYNC_TIMING", false);
    config->syncMaxErrors =
        readUnsigned(get, context, "CORVANE_DSTAR_RX_SYNC_MAX_ERRORS", 2, 0, 24);
    config->syncMissLimit =
        readUnsigned(get, context, "CORVANE_DSTAR_RX_SYNC_MISS_LIMIT", 3, 0, 255);
    config->syncRealignBits =
        readUnsigned(get, context, "CORVANE_DSTAR_RX_SYNC_REALIGN_BITS", 24, 0, 24);
    // The policy repeats the three values above as bytes. The casts lose nothing as long as the
    // maxima above stay at or below 255. Realignment has no switch of its own: 0 bits turns it
    // off, so the defaults give {2, 3, 1, 24} and a setting of 0 gives {2, 3, 0, 0}.
    config->policy = DStarRxSyncPolicy{static_cast<uint8_t>(config->syncMaxErrors),
                                       static_cast<uint8_t>(config->syncMissLimit),
                                       static_cast<uint8_t>(config->syncRealignBits != 0),
                                       static_cast<uint8_t>(config->syncRealignBits)};
    bool fits = readText(get, context, "CORVANE_DSTAR_MYCALL", config->mycall);
    // &= does not short-circuit, so the remaining station fields are still read after one did not
    // fit; && would leave them empty.
    fits &= readText(get, context, "CORVANE_DSTAR_MYCALL_SUFFIX", config->suffix);
    fits &= readText(get, context, "CORVANE_DSTAR_URCALL", config->urcall);
    fits &= readText(get, context, "CORVANE_DSTAR_RPT1", config->rpt1);
    fits &= readText(get, context, "CORVANE_DSTAR_RPT2", config->rpt2);
    fits &= readText(get, context, "CORVANE_DSTAR_MESSAGE", config->message);
    // One flag covers all six texts; engine_setUp then applies none of them rather than a station
    // with a field missing.
    config->stationTooLong = !fits;
    config->txInvert = readBool(get, context, "CORVANE_DSTAR_TX_INVERT", true);
    config->txNullAmbe = readBool(get, context, "CORVANE_DSTAR_TX_NULL_AMBE", false);
    config->txGain = env_parseFloat(get("CORVANE_DSTAR_TX_GAIN", context), 1.0f, 0.05f, 2.0f);
    config->txPreambleMs =
        readUnsigned(get, context, "CORVANE_DSTAR_TX_PREAMBLE_MS", 250, 14, 1000);
    // Multiplies before dividing, in 64 bits, so only the final fraction is lost: 250 ms gives
    // 1200 bits, 1000 ms gives 4800, and 14 ms gives 67 (67.2 cut down).
    config->preambleBits = static_cast<uint64_t>(config->txPreambleMs) * 4800 / 1000;
    config->verboseRxIdleDiag = readBool(get, context, "CORVANE_DSTAR_VERBOSE_RX_IDLE_DIAG", false);
    config->rxGapFill = readBool(get, context, "CORVANE_DSTAR_RX_GAP_FILL", true);
    config->rxLateEntry = readBool(get, context, "CORVANE_DSTAR_RX_LATE_ENTRY", true);
    config->rxFilter = readBool(get, context, "CORVANE_DSTAR_RX_FILTER", true);
}

const char *engineConfig_processEnv(const char *name, void *) {
    // One buffer per thread keeps the returned pointer valid after the function ends without
    // sharing it between threads. The next call on the same thread overwrites it, so a caller that
    // needs two values must copy the first.
    static thread_local std::string value;
    return plat_envGet(name, value) ? value.c_str() : nullptr;
}

size_t engineConfig_summary(const EngineConfig *config, uint64_t storedPreambleBits, char *out,
                            size_t size) {
    const int n = std::snprintf(
        out, size,
        "CORVANE_DSTAR_DIAG tx_invert=%d tx_gain=%.3f tx_preamble_bits=%zu force_null_tx_ambe=%d "
        "verbose_rx_idle_diag=%d verbose_diag=%d rx_timing_diag=%d rx_turnaround_diag=%d "
        "sync_timing_diag=%d sync_max_errors=%u sync_miss_limit=%u sync_realign_bits=%u\n",
        config->txInvert ? 1 : 0, static_cast<double>(config->txGain),
        static_cast<size_t>(storedPreambleBits), config->txNullAmbe ? 1 : 0,
        config->verboseRxIdleDiag ? 1 : 0, config->verboseDiag ? 1 : 0,
        config->rxTimingDiag ? 1 : 0, config->rxTurnaroundDiag ? 1 : 0,
        config->syncTimingDiag ? 1 : 0, config->syncMaxErrors, config->syncMissLimit,
        config->syncRealignBits);
    // snprintf returns the length the full text would have had, so a result equal to size already
    // means a cut line: 512 for a 512-byte buffer yields 0. The buffer then holds the cut text, so
    // callers must go by the returned length.
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

size_t engineConfig_setupLine(const EngineConfig *config, char *out, size_t size) {
    const int n =
        std::snprintf(out, size,
                      "CORVANE_DSTAR_DIAG engine_setup tx_frame_ring=%u "
                      "drain_budget_ms=%llu drain_limit_ms=%llu rx_filter=%d "
                      "rx_gap_fill=%d rx_late_entry=%d\n",
                      TX_FRAME_RING_SIZE, static_cast<unsigned long long>(TX_DRAIN_BUDGET_MS),
                      static_cast<unsigned long long>(TX_DRAIN_LIMIT_MS), config->rxFilter ? 1 : 0,
                      config->rxGapFill ? 1 : 0, config->rxLateEntry ? 1 : 0);
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}
