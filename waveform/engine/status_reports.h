// Waveform status reports: "waveform status ..." commands that tell the radio what the engine
// hears (received header, slow-data message, end of a received transmission) and what it sends
// (the transmit header and message), de-duplicated against the last report of each kind.
// Owns the last-sent memories. The receive memories are used by the scheduler thread only; the
// transmit memory is shared by the receive, console and scheduler threads and is guarded by the
// transmit-report lock; every command is sent after that lock is released (tc_sendCommand without
// waiting). Texts are built by pure functions that tests call directly.
// Hand-over: after statusReport_startWriter the receive reports (scheduler thread) go, in order,
// through one bounded queue (64 reports of the longest kind) to a writer thread that sends them,
// so the scheduler never waits on the command connection (the transmit report is sent by its own
// caller, the receive or console thread, which may wait); a full queue drops the newest report,
// counts it and the reporting thread prints "CORVANE_DV_DIAG status_reports_dropped count=N
// total=T" at most once a second (from its next report on). A dropped report is not repeated (its
// memory already holds it). Before the start they are sent by the caller (tests). The queue lock is
// innermost (queued_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/tx_header.h"

// Copies `length` bytes sanitised: 0x21..0x7E except '|' and '=' as is, space -> 0x7F, anything
// else -> '?'. out must hold length + 1 bytes (terminated).
void statusReport_sanitize(const uint8_t *in, size_t length, char *out);
// "waveform status slice=%u destination_rptr_<d>=... own_call2_<d>=..." from the 39 header bytes;
// returns the length, 0 when it does not fit.
size_t statusReport_headerText(uint32_t slice, const char *direction, const uint8_t *header39,
                               char *out, size_t size);

void statusReport_init();
// Starts the writer thread (engine set-up, once); false when it cannot (reports stay direct).
bool statusReport_startWriter();
// Reports dropped by the full queue since the start.
uint64_t statusReport_dropped();
// Received header (39 bytes); sent unless equal to the last one.
void statusReport_rxHeader(uint32_t slice, const uint8_t *header39);
// Received slow-data message (20 bytes); sent unless equal to the last one.
void statusReport_rxMessage(uint32_t slice, const char *message20);
// "waveform status slice=%u RX=END"; forgets both receive memories.
void statusReport_rxEnd(uint32_t slice);
// Forgets the receive memories (receive decoder reset).
void statusReport_forgetRx();
// Transmit header and message; sent unless equal to the last transmit report.
void statusReport_tx(uint32_t slice, const DStarTxHeader *header);
// Forgets the transmit memory (transmission start and end).
void statusReport_forgetTx();
