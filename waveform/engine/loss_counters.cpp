// Loss counters: the totals of the hand-overs, appended to metric and summary lines.
#include "waveform/engine/loss_counters.h"

#include <cstdio>
#include <cstring>

#include "waveform/common/log.h"
#include "waveform/engine/captures.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/status_reports.h"

// Reads the drop totals of the waveform queue, status reports, log and captures one after another,
// and splices them as text into a finished line in the caller's buffer.
LossCounts lossCounts_now() {
    LossCounts counts{};
    counts.queueDrops = g_engine.queueReady ? waveformQueue_drops(&g_engine.queue) : 0;
    counts.reportsDropped = statusReport_dropped();
    counts.logLinesDropped = log_droppedLines();
    counts.captureDrops = captures_dropped();
    return counts;
}

bool lossCounts_insert(const LossCounts *counts, char *line, size_t size, const char *before) {
    const size_t length = line ? strlen(line) : 0;
    if (!counts || length == 0 || line[length - 1] != '\n')
        return false;
    // Four 20-digit values plus 64 characters of field names need 144 characters, so 160 holds the
    // text with its terminator.
    char fields[160];
    const int n = snprintf(fields, sizeof fields,
                           " queue_drops=%llu reports_dropped=%llu log_lines_dropped=%llu "
                           "capture_drops=%llu",
                           static_cast<unsigned long long>(counts->queueDrops),
                           static_cast<unsigned long long>(counts->reportsDropped),
                           static_cast<unsigned long long>(counts->logLinesDropped),
                           static_cast<unsigned long long>(counts->captureDrops));
    if (n <= 0 || length + static_cast<size_t>(n) + 1 > size)
        return false;
    const char *found = before && *before ? strstr(line, before) : nullptr;
    const size_t at = found ? static_cast<size_t>(found - line) : length - 1;
    // Moves the tail with its NUL (length - at + 1 bytes) before the fields overwrite its place.
    // With no match that is just the line end and the NUL, two bytes.
    memmove(line + at + n, line + at, length - at + 1);
    memcpy(line + at, fields, static_cast<size_t>(n));
    return true;
}
