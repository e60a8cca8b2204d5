// ThumbDV device manager, its decisions as a pure step: when to connect and how to answer a failed
// attempt (wait 1 s, or exit 3 on the first connection with CORVANE_DV_FAIL_FAST), the health check
// once a second, the failures the read thread and the request writers leave, and the order in
// which a failed device is retired and replaced. Every line the manager prints about its device is
// formatted here.
//
// While no device is connected (at start, or after one was lost) each failed attempt counts; the
// first 5 and every 100th print "CORVANE_DSTAR_DIAG event=vocoder_missing ..." beside the waiting
// line, saying what the service does meanwhile (received speech silent, null voice frames sent).
//
// Pure: state + one event + the monotonic time -> the new state and the effects. No clock, no
// port, no log, no lock: the shell (thumbdv_manager.h) holds the manager lock around the call,
// carries the effects out after releasing it and feeds the outcome of each action back in as the
// next event. Ports are only compared, never used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_protocol.h"

#define THUMBDV_HEALTH_CHECK_NS 1000000000ull  // between health checks of a connected device
#define THUMBDV_CONNECT_RETRY_NS 1000000000ull // between failed connection attempts
#define THUMBDV_MANAGER_LINES 2                // lines one step may print
#define THUMBDV_MANAGER_LINE_SIZE (THUMBDV_ERROR_TEXT_SIZE + 160)

enum ThumbDVManagerPhase {
    THUMBDV_PHASE_IDLE = 0,   // not started
    THUMBDV_PHASE_CONNECTING, // an attempt is under way or the retry is due at retryNs
    THUMBDV_PHASE_CONNECTED,  // the next health check is due at nextCheckNs
    THUMBDV_PHASE_CHECKING,   // the port's queue status is being asked
    THUMBDV_PHASE_RETIRING,   // the engine lets go of the port; the read thread is being joined
    THUMBDV_PHASE_DRAINING,   // the requests are flushed and the read permits drained
    THUMBDV_PHASE_EXITED,     // the process is ending (exit code in the effects)
};

struct ThumbDVManagerState {
    ThumbDVManagerPhase phase;
    bool firstConnection;     // fail-fast may apply (only to the first connection)
    bool deviceThread;        // the device thread runs (started detached, or after a connection)
    uint32_t missingAttempts; // failed attempts since the device went missing (at start or lost)
    uint64_t missingSinceNs;  // when it went missing
    bool attemptPending;      // CONNECTING: an attempt was asked for and its result is awaited
    uint64_t retryNs;         // CONNECTING: when the next attempt is due
    uint64_t nextCheckNs;     // CONNECTED: when the next health check is due
    SerialPort *port;         // the connected device; nullptr while there is none
    SerialPort *failedPort;   // a request write failed on it; refused until it has been retired
    bool failureStored;       // a read or write failure waits for the next health check
    char failure[THUMBDV_ERROR_TEXT_SIZE]; // its text
    char detail[THUMBDV_ERROR_TEXT_SIZE];  // RETIRING, DRAINING: why the device is retired
};

enum ThumbDVManagerEventKind {
    THUMBDV_EVENT_START = 0,      // thumbDV_start: make the first connection on this thread
    THUMBDV_EVENT_START_DETACHED, // thumbDV_startDetached: the device thread makes it
    THUMBDV_EVENT_TIME,           // a wait ended (or the thread looks again): act on what is due
    THUMBDV_EVENT_CONNECTED,      // the attempt gave `port` (found, opened, initialised)
    THUMBDV_EVENT_CONNECT_FAILED, // the attempt failed: text = device error text, failFast
    THUMBDV_EVENT_HEALTHY,        // the queue-status query succeeded
    THUMBDV_EVENT_UNHEALTHY,      // it failed: text = serial error text
    THUMBDV_EVENT_READER_JOINED,  // the old read thread has ended
    THUMBDV_EVENT_DRAINED,        // every remaining read permit was taken
    THUMBDV_EVENT_DRAIN_FAILED,   // taking them failed: text = the reason
    THUMBDV_EVENT_READ_FAILED,    // read thread: reading a packet failed, text = device error text
    THUMBDV_EVENT_WRITE_FAILED,   // a request write on `port` failed: text = the detail
};

struct ThumbDVManagerEvent {
    ThumbDVManagerEventKind kind;
    SerialPort *port; // CONNECTED, WRITE_FAILED
    const char *text; // may be nullptr (counts as "")
    bool failFast;    // CONNECT_FAILED: CORVANE_DV_FAIL_FAST is set to anything but 0
};

// What the shell does, in the order of the fields. Each action that has an outcome (connect,
// queryHealth, joinReader, drainPermits) is answered with the matching event; when none is asked
// for and waitUntilNs is set, the thread waits until then and sends THUMBDV_EVENT_TIME.
struct ThumbDVManagerEffects {
    bool recordError;                        // errorText into the thread's device error text
    char errorText[THUMBDV_ERROR_TEXT_SIZE]; //
    SerialPort *closePort;                   // close this port (nullptr: none)
    size_t lineCount;                        // print these lines (each complete, line end included)
    char lines[THUMBDV_MANAGER_LINES][THUMBDV_MANAGER_LINE_SIZE];
    int exitCode;           // end the process with this code (0: go on)
    bool resetRequests;     // empty both request queues, each starting a new generation
    bool handToEngine;      // tell the engine the port below (nullptr: no device)
    SerialPort *enginePort; //
    bool disableReader;     // the read thread leaves at its next permit
    bool enableReader;      //
    bool wakeReader;        // add a read permit
    bool joinReader;        // wait for the read thread to end -> READER_JOINED
    bool startReader;       // start a read thread on the port handed to the engine
    bool startDeviceThread; // the first connection is made: the device thread takes over
    bool flush;             // thumbDV_flush: new generation, both result lists emptied
    bool drainPermits;      // take every remaining read permit -> DRAINED or DRAIN_FAILED
    bool connect;           // one attempt: find, open, initialise -> CONNECTED or CONNECT_FAILED
    bool queryHealth;       // ask healthPort for its queue status -> HEALTHY or UNHEALTHY
    SerialPort *healthPort; //
    uint64_t waitUntilNs;   // then wait until this time (0: no wait)
};

// Clears the state (phase IDLE, nothing stored).
void thumbDVManager_init(ThumbDVManagerState *state);
// Applies one event at nowNs. *effects is cleared first. Events that do not fit the phase change
// nothing (a READ_FAILED or WRITE_FAILED is stored in any phase, as a failure of the device in
// hand, and asks for nothing but its line; the one the old read thread leaves while it is being
// joined is dropped at READER_JOINED).
void thumbDVManager_step(ThumbDVManagerState *state, const ThumbDVManagerEvent *event,
                         uint64_t nowNs, ThumbDVManagerEffects *effects);
// True when requests on `port` are refused: a write failed on it and it has not been retired.
bool thumbDVManager_portRefused(const ThumbDVManagerState *state, const SerialPort *port);
