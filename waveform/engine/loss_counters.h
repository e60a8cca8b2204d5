// Loss counters: what the hand-overs around the pipelines dropped, for the metric and summary
// lines. Totals since start, never reset: packets the waveform queue dropped (oldest first),
// status reports, log texts and capture records their full queues dropped (newest first).
// lossCounts_now may be called from any thread (each counter is read under its own module's
// lock or atomically); lossCounts_append is pure.
#pragma once

#include <cstddef>
#include <cstdint>

struct LossCounts {
    uint64_t queueDrops;      // receive and transmit packets dropped by the WaveformQueue
    uint64_t reportsDropped;  // waveform status reports dropped by their queue
    uint64_t logLinesDropped; // texts for standard output dropped by the log queue
    uint64_t captureDrops;    // capture records (sample chunks, metadata lines) dropped
};

LossCounts lossCounts_now();
// Inserts " queue_drops=%llu reports_dropped=%llu log_lines_dropped=%llu capture_drops=%llu"
// into `line` (a NUL-terminated text ending in a line end, in a buffer of `size` bytes): in front
// of the first occurrence of `before` (the summaries keep their end=... mycall=... last), or in
// front of the final line end when `before` is nullptr or not found. false, with the line
// unchanged, when it has no final line end or the fields do not fit.
bool lossCounts_insert(const LossCounts *counts, char *line, size_t size, const char *before);
