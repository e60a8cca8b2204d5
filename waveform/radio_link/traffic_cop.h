// Command connection ("Traffic Cop"): the one TCP connection to the radio's command API on port
// 4992. Numbers and writes command lines ("C<n>|text\n"), cuts the incoming stream into lines for
// the Status Processor, routes "R<n>|..." responses to their waiting senders, runs the
// registration once connected, keeps the connection alive with a ping every second, and stops the
// whole process when the connection can no longer be used.
// Owns (one instance per process): the socket (shut down, never closed while the process lives),
// the sequence counter, the pending-response list, the stop reason and its threads (receive,
// registration, keepalive).
// Threads: tc_startTrafficCop on the main thread; tc_sendCommand from any thread except the receive
// thread when waiting; tc_routeResponse on the receive thread (through the Status Processor);
// tc_stop/tc_stopWithReason from any thread.
// Sends carry a time limit of about 5 s; the connect waits at most about 5 s per address.
// Lock order: write lock -> pending-list lock -> logPrintf's output lock. The Status Processor's
// effect-order lock may be held around tc_sendCommand (status_processor.h), so it comes before the
// write lock. No lock of this module is held while a line is handed to the Status Processor, and
// none while a sender waits for its response.
// Parts: line framing (tc_nextLine) in traffic_cop_framing.h, response routing (tc_waitForResponse,
// tc_deliverResponse) in traffic_cop_responses.h, the connect in traffic_cop_connect.h.
#pragma once

#include "waveform/common/result.h"

// Starts the module and returns at once (connect, registration and keepalive run on their threads).
void tc_startTrafficCop(const char *host, const char *port);

// Writes one command. Without `wait`: RESULT_OK once written, RESULT_BAD_ARGUMENT for an empty
// text, one with CR/LF or a line over 1023 bytes. With `wait`: then waits 4-5 s for the response;
// RESULT_OK with the text after "R<n>|" in *response (caller frees it with utils_free; freed here
// when response is nullptr), RESULT_FAILED when none arrived in time, RESULT_NO_MEMORY when the
// waiter could not be made (nothing written). Before the connection is
// up: RESULT_CONNECTION_CLOSED, nothing written. A write failure or a send that does not finish
// within about 5 s never returns: it stops the process.
ServiceResult tc_sendCommand(const char *command, bool wait, char **response);

// Routes an "R<n>|text" line to the command waiting for response n (dropped when none waits).
void tc_routeResponse(const char *line);

// Prints "stopping Traffic Cop: <reason> ..." (red) with the current reason ("unspecified" unless
// set), tells the threads to end, waits one second and exits with code 1. Never returns; concurrent
// stops and exits go through service_exit, the first one wins.
[[noreturn]] void tc_stop();
// Sets the stop reason (the first reason set wins) and stops. Also for the rest of the service.
[[noreturn]] void tc_stopWithReason(const char *reason);
