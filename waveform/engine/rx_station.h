// Station lines: what the receive pipeline prints about the station it hears. One
// "CORVANE_DSTAR_DIAG event=rx_header ..." line per distinct header of an over (radio header or
// slow data), one "CORVANE_DSTAR_DIAG event=rx_message ..." line per distinct confirmed message,
// and, with the console on, one short human line when the over ends. Nothing here goes to the
// radio.
// Texts from the air never reach a terminal as they came: in the client lines they are quoted,
// trailing blanks and NULs dropped, every byte outside 0x20 ... 0x7E and every '"' and '\' written
// as \xNN; in the console line every byte outside 0x20 ... 0x7E shows as '?'.
// Pure functions and a per-over memory; the receive pipeline (scheduler thread) owns the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/dstar/header.h"
#include "waveform/dstar/tx_header.h"

constexpr size_t RX_STATION_HEADERS_KEPT = 4; // distinct headers printed per over, at most

// What the over's lines have said so far.
struct RxStationSeen {
    uint8_t headers[RX_STATION_HEADERS_KEPT][DSTAR_HEADER_DATA_BYTES];
    uint8_t headerCount;
    char message[DSTAR_MESSAGE_CHARS]; // the last message printed
    bool messageSeen;
};

// Forgets what was printed (an over starts or ends, the receive chain is reset).
void rxStation_reset(RxStationSeen *seen);
// True (and remembered) when the header was not printed in this over yet and fewer than
// RX_STATION_HEADERS_KEPT were.
bool rxStation_newHeader(RxStationSeen *seen, const uint8_t *header39);
// True (and remembered) when the message differs from the last one printed in this over.
bool rxStation_newMessage(RxStationSeen *seen, const char *text20);

// "CORVANE_DSTAR_DIAG event=rx_header source=rf|slow_data mycall=\"..\" suffix=\"..\"
// urcall=\"..\" rpt1=\"..\" rpt2=\"..\" flags=0xXXXXXX\n". Returns the length, 0 when it does not
// fit (or an argument is missing).
size_t rxStation_headerLine(const uint8_t *header39, bool slowData, char *out, size_t size);
// "CORVANE_DSTAR_DIAG event=rx_message confirmed=<how> text=\"..\"\n" (how: clean, repeated,
// majority, or unchecked for the plain chain). Returns the length, 0 when it does not fit.
size_t rxStation_messageLine(const char *text20, const char *how, char *out, size_t size);
// The console's line for a finished over, in magenta: who, via which repeater, the message (null:
// none), the duration and the estimated bit error rate (a fraction). Returns the length, 0 when
// it does not fit.
size_t rxStation_consoleLine(const uint8_t *header39, const char *message20, uint64_t durationMs,
                             double ber, char *out, size_t size);
