// The ThumbDV device manager's decisions, in-process on a clock the table sets: connection
// attempts, waiting and fail-fast, the health check, read and write failures, and replacing a
// failed device, each case as {state, event, now, expected effects and state, why}. The effects
// and the state are written out as one line each so a case reads as what the shell will do.
#include "waveform/vocoder/thumbdv_manager_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "waveform/common/colors.h"

namespace {

// The tests use these two ports only for their addresses: the step receives and returns the
// pointers, and nothing here opens, reads or writes them. Two are needed so that a replacement
// device can be told from the one it replaces.
SerialPort g_ports[2];
SerialPort *const P1 = &g_ports[0];
SerialPort *const P2 = &g_ports[1];
// Nanoseconds in a millisecond. The tables give times in milliseconds, which are multiplied by
// this before the step sees them and divided by it again when printed: 1100 becomes 1100000000 and
// reads back as wait@1100. The division drops any remainder, so a deadline that is off by less
// than a millisecond reads the same.
constexpr uint64_t MS = 1000000;

// Gives a port a name that does not change from run to run, as its address would. A pointer that
// is neither test port becomes "?", so a stray value shows up as a text mismatch and is never
// dereferenced.
std::string portName(const SerialPort *port) {
    if (!port)
        return "null";
    return port == P1 ? "P1" : port == P2 ? "P2" : "?";
}

// The effects in the order the shell carries them out; a line loses its line end (every line
// must have one).
std::string describe(const ThumbDVManagerEffects &fx) {
    // The order of the parts is fixed by the checks below, not by the step: the effects are
    // separate fields, so the text cannot show in which order the step set them. Only the order of
    // the printed lines among themselves comes from the step. A new effect needs its own check
    // here, or the cases built on this text will not notice it.
    std::vector<std::string> parts;
    // The error text is read only when the flag is set, so a text left in the field without the
    // flag does not appear in the description.
    if (fx.recordError)
        parts.push_back(std::string("record:") + fx.errorText);
    if (fx.closePort)
        parts.push_back("close:" + portName(fx.closePort));
    for (size_t i = 0; i < fx.lineCount; i++) {
        // The empty test has to come first, because back() on an empty string is undefined. A line
        // without its line end is kept but tagged UNTERMINATED, so it can never equal an expected
        // line and the case fails with the offending text in view.
        std::string line = fx.lines[i];
        if (line.empty() || line.back() != '\n')
            parts.push_back("UNTERMINATED:" + line);
        else
            parts.push_back(line.substr(0, line.size() - 1));
    }
    // Zero stands for "keep running", so a request to exit with code 0 could not be told from no
    // request. The expected exits all use code 3.
    if (fx.exitCode)
        parts.push_back("exit:" + std::to_string(fx.exitCode));
    if (fx.resetRequests)
        parts.push_back("resetRequests");
    // The flag is separate from the pointer because null is a real value here: engine:null takes
    // the device away from the engine when a port is retired, while a cleared flag leaves the
    // engine as it is. Testing enginePort alone would hide that hand-over.
    if (fx.handToEngine)
        parts.push_back("engine:" + portName(fx.enginePort));
    if (fx.disableReader)
        parts.push_back("disableReader");
    if (fx.enableReader)
        parts.push_back("enableReader");
    if (fx.wakeReader)
        parts.push_back("wakeReader");
    if (fx.joinReader)
        parts.push_back("joinReader");
    if (fx.startReader)
        parts.push_back("startReader");
    if (fx.startDeviceThread)
        parts.push_back("startDeviceThread");
    if (fx.flush)
        parts.push_back("flush");
    if (fx.drainPermits)
        parts.push_back("drainPermits");
    if (fx.connect)
        parts.push_back("connect");
    if (fx.queryHealth)
        parts.push_back("health:" + portName(fx.healthPort));
    // Zero means that no wait is asked for. That is why an ignored event can describe as an empty
    // text, while a wake-up that comes too early still repeats its deadline: TIME at 1999 with a
    // retry due at 2000 gives wait@2000.
    if (fx.waitUntilNs)
        parts.push_back("wait@" + std::to_string(fx.waitUntilNs / MS));
    std::string text;
    // The separator goes in front of a part only once there is text, so a single effect has no bar
    // around it and no effects at all give "", which is what the cases for ignored events expect.
    for (const std::string &p : parts)
        text += (text.empty() ? "" : " | ") + p;
    return text;
}

// The names are looked up by the numeric value of the phase, so they must stand in the same order
// as the enumerators. A phase added in the middle needs its name at the same position, or each
// later phase is printed under the wrong name.
const char *phaseName(ThumbDVManagerPhase phase) {
    static const char *const NAMES[] = {"IDLE",     "CONNECTING", "CONNECTED", "CHECKING",
                                        "RETIRING", "DRAINING",   "EXITED"};
    return NAMES[phase];
}

// The parts of the state the next events depend on.
std::string describe(const ThumbDVManagerState &s) {
    // Optional parts appear only when they are set, so an expected text also states what must be
    // absent: "CONNECTING again attempting" after a drain requires that the port, the refusal, the
    // stored failure and the missing count are all cleared. The device thread flag and the time
    // the device went missing are not printed; they show up in later effects, as startDeviceThread
    // and missing_ms.
    std::string text = phaseName(s.phase);
    if (s.phase == THUMBDV_PHASE_CONNECTING) {
        text += s.firstConnection ? " first" : " again";
        // The retry time is printed only while no attempt is under way. A pending attempt hides
        // it, so the case that starts with a retry at 2000 and an attempt pending still reads
        // "CONNECTING first attempting".
        text += s.attemptPending ? " attempting" : " retry@" + std::to_string(s.retryNs / MS);
    }
    // The check time is left out in the other phases, where it may still hold an old value. The
    // checking, retiring and draining states built below carry 5000 over from the connected state
    // without showing it.
    if (s.phase == THUMBDV_PHASE_CONNECTED)
        text += " check@" + std::to_string(s.nextCheckNs / MS);
    if (s.port)
        text += " port=" + portName(s.port);
    if (s.failedPort)
        text += " refused=" + portName(s.failedPort);
    // The text counts only together with its flag. Leftover characters in the buffer are not
    // reported once the flag is cleared, so clearing the flag is enough to forget a failure.
    if (s.failureStored)
        text += std::string(" stored=\"") + s.failure + "\"";
    if (s.missingAttempts)
        text += " missing=" + std::to_string(s.missingAttempts);
    // The detail is the reason that will be given for the disconnect, carried from the start of
    // retiring until the old port is closed. It is printed here even when empty, because an empty
    // detail selects the default wording, "serial device no longer responds".
    if (s.phase == THUMBDV_PHASE_RETIRING || s.phase == THUMBDV_PHASE_DRAINING)
        text += std::string(" detail=\"") + s.detail + "\"";
    return text;
}

// States to start from.
ThumbDVManagerState idle() {
    // Each starting state is built on the step's own init, so any field a helper below does not
    // set has its real initial value and a field added later needs no change here.
    ThumbDVManagerState s;
    thumbDVManager_init(&s);
    return s;
}
ThumbDVManagerState connecting(bool first, bool attempting, uint64_t retryMs = 0) {
    // An attempt under way and a retry time are alternatives: callers pass either attempting as
    // true or the time the next attempt is due. The time is a point on the test clock, not a
    // delay.
    ThumbDVManagerState s = idle();
    s.phase = THUMBDV_PHASE_CONNECTING;
    s.firstConnection = first;
    // This decides whether a connection asks for startDeviceThread. It is not the same as
    // firstConnection: after a detached start the thread already runs while the first connection
    // is still being made. This helper cannot build that mix; the detached script in WholeRuns
    // reaches it and expects engine and startReader, but neither startDeviceThread nor
    // resetRequests.
    s.deviceThread = !first; // reconnecting: the device thread runs
    s.attemptPending = attempting;
    s.retryNs = retryMs * MS;
    return s;
}
ThumbDVManagerState connected(SerialPort *port, uint64_t checkMs) {
    ThumbDVManagerState s = idle();
    s.phase = THUMBDV_PHASE_CONNECTED;
    s.deviceThread = true;
    s.port = port;
    // The time of the next check is absolute. With 5000, a TIME event at 4999 only waits on and
    // one at 5000 asks the port, so the deadline itself already counts as due.
    s.nextCheckNs = checkMs * MS;
    return s;
}
ThumbDVManagerState withPhase(ThumbDVManagerState s, ThumbDVManagerPhase phase,
                              const char *detail = "") {
    // The state comes in by value, so the caller's copy keeps its phase and one base state can
    // serve many cases. Port, check time and device thread flag carry over; the detail is always
    // overwritten, and becomes empty when none is given.
    s.phase = phase;
    snprintf(s.detail, sizeof s.detail, "%s", detail);
    return s;
}
ThumbDVManagerState withFailure(ThumbDVManagerState s, const char *text) {
    // Flag and text are set together, as a stored failure needs both. snprintf keeps the text
    // within the buffer and terminated, cutting off one that is too long.
    s.failureStored = true;
    snprintf(s.failure, sizeof s.failure, "%s", text);
    return s;
}
ThumbDVManagerState refusing(ThumbDVManagerState s, SerialPort *port) {
    // Marks a port as the one whose write failed. It stores no failure text, so cases that start
    // after a failed write combine it with withFailure.
    s.failedPort = port;
    return s;
}

ThumbDVManagerEvent ev(ThumbDVManagerEventKind kind, const char *text = nullptr,
                       SerialPort *port = nullptr, bool failFast = false) {
    // The event is filled by position: its members run kind, port, text, fail-fast, while the
    // parameters put text before port because more cases need a text. Swapping members in the
    // struct means changing this line too. The text is kept as a pointer, which is fine for the
    // string literals passed here but would dangle with a temporary string.
    return {kind, port, text, failFast};
}

// The line beside each counted failed attempt while no device is connected.
std::string missing(unsigned attempts, unsigned ms, const std::string &detail) {
    // The text has no line end, since describe strips it before the comparison. The wording must
    // match the step's output character for character, including an empty detail, which leaves
    // "detail=" at the end.
    return "CORVANE_DSTAR_DIAG event=vocoder_missing attempts=" + std::to_string(attempts) +
           " missing_ms=" + std::to_string(ms) + " rx=silence tx=null_frames detail=" + detail;
}
ThumbDVManagerState missingFor(ThumbDVManagerState s, uint32_t attempts, uint64_t sinceMs) {
    // The count is of failures already seen, so the next failure reports one more. With 4 attempts
    // and a loss at 3000, a failure at 7000 prints attempts=5 and missing_ms=4000.
    s.missingAttempts = attempts;
    s.missingSinceNs = sinceMs * MS;
    return s;
}

// Held as std::string so that a case can join them to literals with +, which does not work between
// two plain C strings. The colour codes wrap the whole message and the line end comes after the
// reset, so describe can still strip it.
const std::string RED = ANSI_RED;
const std::string RESET = ANSI_RESET;

// The cases name these fields in their initialisers, and C++ requires such names to follow the
// order of declaration, so moving a field here means moving it in each case. Effects and state are
// compared as complete texts, which makes an unexpected extra effect fail just as a missing one
// does.
struct Case {
    const char *why;
    ThumbDVManagerState before;
    ThumbDVManagerEvent event;
    uint64_t nowMs;
    std::string effects;
    std::string after;
};

// One event is applied to one prepared state per case, so a failing row points at a single
// decision. The rows include results that arrive in the wrong phase, such as a drain result while
// connected: these must leave both effects and state untouched, or a late answer could exit the
// process or retire a working port.
TEST(ThumbDVManagerStep, EachEventInEachPhase) {
    // The common connected state: port P1, device thread running, nothing stored, next check due
    // at 5000. Times below 5000 in the cases built on it therefore fall before the check.
    const ThumbDVManagerState up = connected(P1, 5000);
    // Waiting for the answer to a health query. The next check time is set from the moment the
    // answer arrives, not from when the check was due: an answer at 5003 gives 6003, so a slow
    // answer pushes the following check back.
    const ThumbDVManagerState checking = withPhase(up, THUMBDV_PHASE_CHECKING);
    // Waiting for the old read thread to be joined. The port is still set, because it may be
    // closed only after the thread has ended and the read queue has been drained.
    const ThumbDVManagerState retiring = withPhase(up, THUMBDV_PHASE_RETIRING, "gone");
    // Waiting for the read permits to be drained, the last step before the old port is closed.
    // Success closes P1 and connects again; failure exits and leaves the port in the state, hence
    // "EXITED port=P1".
    const ThumbDVManagerState draining = withPhase(up, THUMBDV_PHASE_DRAINING, "gone");
    const char *NO_PORT = "Unable to open ThumbDV device /dev/x (status 2): No such file";
    // Deadlines follow from the event time plus a second: a first failure at 100 waits until 1100
    // and reports missing_ms=100, counted from 0. The missing line is expected at failures 1, 5
    // and 100 but not at 6, while the waiting line comes with each counted failure. Fail-fast is
    // set in some reconnection and ignored-result cases too, to show that it ends the process only
    // when the first connection was really being attempted.
    const Case cases[] = {
        // First connection.
        {.why = "start connects at once",
         .before = idle(),
         .event = ev(THUMBDV_EVENT_START),
         .nowMs = 0,
         .effects = "ConnectSerial | connect",
         .after = "CONNECTING first attempting"},
        {.why = "a second start does nothing",
         .before = up,
         .event = ev(THUMBDV_EVENT_START),
         .nowMs = 0,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "first device: engine, read thread, then the device thread takes over",
         .before = connecting(true, true),
         .event = ev(THUMBDV_EVENT_CONNECTED, nullptr, P1),
         .nowMs = 100,
         .effects = "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | "
                    "startDeviceThread | wait@1100",
         .after = "CONNECTED check@1100 port=P1"},
        {.why = "fail-fast on the first connection ends the process with code 3",
         .before = connecting(true, true),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, NO_PORT, nullptr, true),
         .nowMs = 100,
         .effects = std::string("CORVANE_DV_ERROR ") + NO_PORT +
                    " | Could not initialize ThumbDV serial device; exiting because fail-fast "
                    "is enabled. | exit:3",
         .after = "EXITED"},
        {.why = "without fail-fast the first connection waits a second",
         .before = connecting(true, true),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, NO_PORT, nullptr, false),
         .nowMs = 100,
         .effects = std::string("CORVANE_DV_DEVICE state=waiting detail=") + NO_PORT + " | " +
                    missing(1, 100, NO_PORT) + " | wait@1100",
         .after = "CONNECTING first retry@1100 missing=1"},
        {.why = "a failed attempt with no device error text still waits",
         .before = connecting(true, true),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED),
         .nowMs = 0,
         .effects =
             "CORVANE_DV_DEVICE state=waiting detail= | " + missing(1, 0, "") + " | wait@1000",
         .after = "CONNECTING first retry@1000 missing=1"},
        // Retries.
        {.why = "a wake-up before the retry is due only waits on",
         .before = connecting(true, false, 2000),
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 1999,
         .effects = "wait@2000",
         .after = "CONNECTING first retry@2000"},
        {.why = "the retry is due: one more attempt, ConnectSerial is not printed again",
         .before = connecting(true, false, 2000),
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 2000,
         .effects = "connect",
         .after = "CONNECTING first attempting"},
        {.why = "reconnection never fails fast",
         .before = connecting(false, true),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "gone", nullptr, true),
         .nowMs = 7000,
         .effects = "CORVANE_DV_DEVICE state=waiting detail=gone | " + missing(1, 7000, "gone") +
                    " | wait@8000",
         .after = "CONNECTING again retry@8000 missing=1"},
        // The vocoder_missing line: counted from when the device went missing, rate-limited.
        {.why = "the 5th failed attempt still prints the missing line",
         .before = missingFor(connecting(false, true), 4, 3000),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "gone"),
         .nowMs = 7000,
         .effects = "CORVANE_DV_DEVICE state=waiting detail=gone | " + missing(5, 4000, "gone") +
                    " | wait@8000",
         .after = "CONNECTING again retry@8000 missing=5"},
        {.why = "the 6th only the waiting line",
         .before = missingFor(connecting(false, true), 5, 3000),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "gone"),
         .nowMs = 8000,
         .effects = "CORVANE_DV_DEVICE state=waiting detail=gone | wait@9000",
         .after = "CONNECTING again retry@9000 missing=6"},
        {.why = "the 100th prints it again",
         .before = missingFor(connecting(true, true), 99, 0),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "gone"),
         .nowMs = 99500,
         .effects = "CORVANE_DV_DEVICE state=waiting detail=gone | " + missing(100, 99500, "gone") +
                    " | wait@100500",
         .after = "CONNECTING first retry@100500 missing=100"},
        {.why = "a connection ends the count: the next loss starts from 1",
         .before = missingFor(connecting(false, true), 7, 3000),
         .event = ev(THUMBDV_EVENT_CONNECTED, nullptr, P2),
         .nowMs = 9000,
         .effects = "CORVANE_DV_DEVICE state=connected | resetRequests | engine:P2 | "
                    "enableReader | startReader | wait@10000",
         .after = "CONNECTED check@10000 port=P2"},
        // Detached start: the device thread makes the first attempt.
        {.why = "a detached start hands over to the device thread before any attempt",
         .before = idle(),
         .event = ev(THUMBDV_EVENT_START_DETACHED),
         .nowMs = 50,
         .effects = "ConnectSerial | startDeviceThread",
         .after = "CONNECTING first retry@50"},
        {.why = "a detached start after a start does nothing",
         .before = up,
         .event = ev(THUMBDV_EVENT_START_DETACHED),
         .nowMs = 50,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "reconnected: queues reset (new generation), engine, reader on, new read thread",
         .before = connecting(false, true),
         .event = ev(THUMBDV_EVENT_CONNECTED, nullptr, P2),
         .nowMs = 9000,
         .effects = "CORVANE_DV_DEVICE state=connected | resetRequests | engine:P2 | "
                    "enableReader | startReader | wait@10000",
         .after = "CONNECTED check@10000 port=P2"},
        {.why = "a connect result nobody asked for is ignored",
         .before = connecting(true, false, 2000),
         .event = ev(THUMBDV_EVENT_CONNECTED, nullptr, P2),
         .nowMs = 1500,
         .effects = "",
         .after = "CONNECTING first retry@2000"},
        // Health check.
        {.why = "not yet due",
         .before = up,
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 4999,
         .effects = "wait@5000",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "due with nothing stored: ask the port",
         .before = up,
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 5000,
         .effects = "health:P1",
         .after = "CHECKING port=P1"},
        {.why = "a port that answers is checked again a second later",
         .before = checking,
         .event = ev(THUMBDV_EVENT_HEALTHY),
         .nowMs = 5003,
         .effects = "wait@6003",
         .after = "CONNECTED check@6003 port=P1"},
        {.why = "a port that does not answer is retired: the engine lets go first",
         .before = checking,
         .event = ev(THUMBDV_EVENT_UNHEALTHY, "ioctl failed (errno 5)"),
         .nowMs = 5003,
         .effects = "engine:null | disableReader | wakeReader | joinReader",
         .after = "RETIRING port=P1 detail=\"ioctl failed (errno 5)\""},
        {.why = "no second query while one is under way",
         .before = checking,
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 9000,
         .effects = "",
         .after = "CHECKING port=P1"},
        {.why = "a stored failure waits for the check",
         .before = withFailure(up, "Timed out waiting for a DV3000 packet header"),
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 4000,
         .effects = "wait@5000",
         .after = "CONNECTED check@5000 port=P1 "
                  "stored=\"Timed out waiting for a DV3000 packet header\""},
        {.why = "at the check a stored failure retires the port without asking it",
         .before = withFailure(up, "Timed out waiting for a DV3000 packet header"),
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 5000,
         .effects = "engine:null | disableReader | wakeReader | joinReader",
         .after = "RETIRING port=P1 detail=\"Timed out waiting for a DV3000 packet header\""},
        // Replacing the device.
        {.why = "no health check while retiring",
         .before = retiring,
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 9000,
         .effects = "",
         .after = "RETIRING port=P1 detail=\"gone\""},
        {.why = "joined: the old read thread's failure and the refusal belong to the old port",
         .before = refusing(withFailure(retiring, "late read failure"), P1),
         .event = ev(THUMBDV_EVENT_READER_JOINED),
         .nowMs = 5004,
         .effects = "flush | drainPermits",
         .after = "DRAINING port=P1 detail=\"gone\""},
        {.why = "drained: close the old port, say why, connect again",
         .before = draining,
         .event = ev(THUMBDV_EVENT_DRAINED),
         .nowMs = 5005,
         .effects = "close:P1 | CORVANE_DV_DEVICE state=disconnected detail=gone | ConnectSerial "
                    "| connect",
         .after = "CONNECTING again attempting"},
        {.why = "no detail: the port simply stopped answering",
         .before = withPhase(up, THUMBDV_PHASE_DRAINING),
         .event = ev(THUMBDV_EVENT_DRAINED),
         .nowMs = 5005,
         .effects = "close:P1 | CORVANE_DV_DEVICE state=disconnected detail=serial device no "
                    "longer responds | ConnectSerial | connect",
         .after = "CONNECTING again attempting"},
        {.why = "permits that cannot be drained end the process with code 3",
         .before = draining,
         .event = ev(THUMBDV_EVENT_DRAIN_FAILED, "invalid semaphore"),
         .nowMs = 5005,
         .effects = "record:Unable to drain the ThumbDV read queue: invalid semaphore | "
                    "CORVANE_DV_ERROR Unable to drain the ThumbDV read queue: invalid semaphore | "
                    "exit:3",
         .after = "EXITED port=P1"},
        {.why = "a drain result outside draining is ignored",
         .before = up,
         .event = ev(THUMBDV_EVENT_DRAINED),
         .nowMs = 5005,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        // Outcomes of actions that were not asked for change nothing.
        {.why = "a failed attempt nobody asked for neither exits nor waits",
         .before = connecting(true, false, 2000),
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "late", nullptr, true),
         .nowMs = 1500,
         .effects = "",
         .after = "CONNECTING first retry@2000"},
        {.why = "a failed attempt while connected is ignored",
         .before = up,
         .event = ev(THUMBDV_EVENT_CONNECT_FAILED, "late", nullptr, true),
         .nowMs = 4000,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "no second attempt while one is under way",
         .before = connecting(true, true, 2000),
         .event = ev(THUMBDV_EVENT_TIME),
         .nowMs = 3000,
         .effects = "",
         .after = "CONNECTING first attempting"},
        {.why = "a health answer outside a check does not move the check",
         .before = up,
         .event = ev(THUMBDV_EVENT_HEALTHY),
         .nowMs = 4000,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "a failed health answer outside a check does not retire the port",
         .before = up,
         .event = ev(THUMBDV_EVENT_UNHEALTHY, "late"),
         .nowMs = 4000,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        {.why = "a join outside retiring keeps the stored failure and the refusal",
         .before = refusing(withFailure(up, "write timed out"), P1),
         .event = ev(THUMBDV_EVENT_READER_JOINED),
         .nowMs = 4000,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1 refused=P1 stored=\"write timed out\""},
        {.why = "a failed drain outside draining does not end the process",
         .before = up,
         .event = ev(THUMBDV_EVENT_DRAIN_FAILED, "invalid semaphore"),
         .nowMs = 4000,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
        // Read failures (read thread).
        {.why = "a read failure is printed and kept for the check",
         .before = up,
         .event = ev(THUMBDV_EVENT_READ_FAILED, "DV3000 returned an oversized "
                                                "packet (1000 bytes)"),
         .nowMs = 4500,
         .effects = RED +
                    "ThumbDV read parser failed; scheduling reconnect: DV3000 returned an "
                    "oversized packet (1000 bytes)" +
                    RESET,
         .after = "CONNECTED check@5000 port=P1 "
                  "stored=\"DV3000 returned an oversized packet (1000 bytes)\""},
        {.why = "without a text the stored failure gets one, the line stays empty",
         .before = up,
         .event = ev(THUMBDV_EVENT_READ_FAILED, ""),
         .nowMs = 4500,
         .effects = RED + "ThumbDV read parser failed; scheduling reconnect: " + RESET,
         .after = "CONNECTED check@5000 port=P1 stored=\"DV3000 serial parser failed\""},
        {.why = "the first failure since the last check is the one reported",
         .before = withFailure(up, "first"),
         .event = ev(THUMBDV_EVENT_READ_FAILED, "second"),
         .nowMs = 4500,
         .effects = RED + "ThumbDV read parser failed; scheduling reconnect: second" + RESET,
         .after = "CONNECTED check@5000 port=P1 stored=\"first\""},
        // Write failures (request path).
        {.why = "a failed write marks the port and is kept for the check",
         .before = up,
         .event = ev(THUMBDV_EVENT_WRITE_FAILED, "write timed out", P1),
         .nowMs = 4500,
         .effects = RED + "ThumbDV write failed; scheduling reconnect: write timed out" + RESET,
         .after = "CONNECTED check@5000 port=P1 refused=P1 stored=\"write timed out\""},
        {.why = "further failures on a marked port say nothing",
         .before = refusing(withFailure(up, "write timed out"), P1),
         .event = ev(THUMBDV_EVENT_WRITE_FAILED, "again", P1),
         .nowMs = 4600,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1 refused=P1 stored=\"write timed out\""},
        {.why = "a write failure without a text",
         .before = up,
         .event = ev(THUMBDV_EVENT_WRITE_FAILED, nullptr, P1),
         .nowMs = 4500,
         .effects = RED +
                    "ThumbDV write failed; scheduling reconnect: ThumbDV serial write failed" +
                    RESET,
         .after = "CONNECTED check@5000 port=P1 refused=P1 stored=\"ThumbDV serial write failed\""},
        {.why = "a read failure stored first stays the detail; the port is marked all the same",
         .before = withFailure(up, "read first"),
         .event = ev(THUMBDV_EVENT_WRITE_FAILED, "write", P1),
         .nowMs = 4500,
         .effects = RED + "ThumbDV write failed; scheduling reconnect: write" + RESET,
         .after = "CONNECTED check@5000 port=P1 refused=P1 stored=\"read first\""},
        {.why = "a write failure without a port is nobody's",
         .before = up,
         .event = ev(THUMBDV_EVENT_WRITE_FAILED, "x", nullptr),
         .nowMs = 4500,
         .effects = "",
         .after = "CONNECTED check@5000 port=P1"},
    };
    for (const Case &c : cases) {
        // The step changes the state in place, so it works on a copy; the row stays as written and
        // no case can affect the next.
        ThumbDVManagerState s = c.before;
        ThumbDVManagerEffects fx;
        // The clock is just this argument. Nothing sleeps or reads the real time, so cases at
        // 99500 ms run as fast as those at 0.
        thumbDVManager_step(&s, &c.event, c.nowMs * MS, &fx);
        // EXPECT lets the loop go on after a mismatch, so one run lists all the failing rows, each
        // with its reason. Effects and state are checked separately because a wrong state with the
        // right effects would only do harm at a later event.
        EXPECT_EQ(describe(fx), c.effects) << c.why;
        EXPECT_EQ(describe(s), c.after) << c.why;
    }
}

// Read and write failures reach the step on the read thread and on the scheduler thread (which
// holds the engine's vocoder lock while it writes): in any phase they only print and store, never
// ask for an action that would block those threads or make the read thread join itself.
TEST(ThumbDVManagerStep, FailureReportsInAnyPhaseOnlyPrint) {
    // The write report names P1, the port the states below are connected to, because a write
    // failure without a port is ignored and would print nothing.
    const ThumbDVManagerEvent reports[] = {ev(THUMBDV_EVENT_READ_FAILED, "read"),
                                           ev(THUMBDV_EVENT_WRITE_FAILED, "write", P1)};
    // The loop counts in int, as a plain enum has no ++. It relies on the phases being
    // consecutive, with IDLE first and EXITED last; a phase added between them is then covered
    // here without further change.
    for (int p = THUMBDV_PHASE_IDLE; p <= THUMBDV_PHASE_EXITED; p++) {
        const auto phase = static_cast<ThumbDVManagerPhase>(p);
        for (const ThumbDVManagerEvent &event : reports) {
            // The state is built anew for each report. If the two shared one, the failure stored
            // by the read report would let the check for the write report pass even if that report
            // stored nothing.
            ThumbDVManagerState s = withPhase(connected(P1, 5000), phase, "gone");
            ThumbDVManagerEffects fx;
            thumbDVManager_step(&s, &event, 4000 * MS, &fx);
            // The expected effects are built as all zeros plus the printed lines and compared as
            // raw bytes. An effect added to the struct later is thus covered without being named
            // here, unlike in describe, where it would need its own check.
            ThumbDVManagerEffects onlyLines;
            // memset clears the padding between members as well, which memcmp also compares. The
            // step must therefore leave zero bytes in the padding of its effects too; setting the
            // members one by one would not guarantee that.
            std::memset(&onlyLines, 0, sizeof onlyLines);
            onlyLines.lineCount = fx.lineCount;
            // The whole line buffer is copied, including bytes after each terminator and unused
            // lines, so its contents can never cause a difference. The comparison then speaks only
            // about the other fields, and the number of lines needs its own check.
            std::memcpy(onlyLines.lines, fx.lines, sizeof fx.lines);
            EXPECT_EQ(fx.lineCount, 1u) << phaseName(phase) << " " << event.text;
            EXPECT_EQ(std::memcmp(&fx, &onlyLines, sizeof fx), 0)
                << phaseName(phase) << " " << event.text << ": " << describe(fx);
            // A report must not move the phase, even in RETIRING or DRAINING, where the manager is
            // waiting for an answer that belongs to that phase.
            EXPECT_EQ(s.phase, phase) << event.text;
            // The failure is stored in each phase, also while retiring. A late one from the old
            // read thread is dropped when the join is reported, not when it arrives.
            EXPECT_TRUE(s.failureStored) << phaseName(phase) << " " << event.text;
        }
    }
}

TEST(ThumbDVManagerStep, RefusedPortsAreTheMarkedOneUntilRetired) {
    // A connected state in which a write to P1 has failed. The port is still the current one, so
    // the refusal is what keeps further requests away from it until the check retires it.
    ThumbDVManagerState marked = refusing(connected(P1, 5000), P1);
    // clang-format off
    const struct {
        // The fourth row guards against a plain comparison: with nothing marked, failedPort is
        // null too, so testing only whether the two pointers are equal would refuse a null port.
        ThumbDVManagerState state; const SerialPort *port; bool refused; const char *why;
    } cases[] = {
        {connected(P1, 5000), P1,      false, "nothing failed"},
        {marked,              P1,      true,  "the port whose write failed"},
        {marked,              P2,      false, "another port"},
        {connected(P1, 5000), nullptr, false, "no port, and none marked"},
        {marked,              nullptr, false, "no port is never refused (it is refused earlier)"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(thumbDVManager_portRefused(&c.state, c.port), c.refused) << c.why;
}

// Whole runs: each script is fed from the start; the shell's side is played by answering every
// asked action with the scripted outcome. The transcript shows every effect, one step a line.
struct Script {
    // A script carries state from one event to the next, which the single-step cases cannot: it
    // shows that what one step leaves behind is what the next one needs, including the fields that
    // describe does not print.
    const char *why;
    // The times are points on one clock that starts at 0, not gaps between events, and must not go
    // backwards. A TIME event is placed exactly at the deadline asked for before it, as when
    // wait@1010 is followed by TIME at 1010.
    std::vector<std::pair<ThumbDVManagerEvent, uint64_t>> events; // event, now in ms
    // One entry per event, in order. An event without effects would need an empty string here,
    // since the lists must also agree in length.
    std::vector<std::string> transcript;
    std::string after;
};

TEST(ThumbDVManagerStep, WholeRuns) {
    // A plain wake-up carries no result. What it leads to depends on the state alone: a new
    // attempt, a health query, retiring the port or more waiting.
    const ThumbDVManagerEvent TIME = ev(THUMBDV_EVENT_TIME);
    // In the third script the missing time runs from the close at 2014, not from the bad health
    // answer at 2012: the failures at 2015 and 3016 report 1 and 1002 ms. In the wedged write
    // script the write fails before the read, so "timed out" is the disconnect reason. The last
    // two scripts end with health:P2, which proves that the join dropped the old port's failure;
    // had it stayed stored, the new port would be retired at its first check without being asked.
    const Script scripts[] = {
        {.why = "no device at first: waiting lines a second apart, then the device appears",
         .events = {{ev(THUMBDV_EVENT_START), 0},
                    {ev(THUMBDV_EVENT_CONNECT_FAILED, "not found"), 10},
                    {TIME, 1010},
                    {ev(THUMBDV_EVENT_CONNECT_FAILED, "not found"), 1020},
                    {TIME, 2020},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P1), 2030}},
         .transcript = {"ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=waiting detail=not found | " +
                            missing(1, 10, "not found") + " | wait@1010",
                        "connect",
                        "CORVANE_DV_DEVICE state=waiting detail=not found | " +
                            missing(2, 1020, "not found") + " | wait@2020",
                        "connect",
                        "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | "
                        "startDeviceThread | wait@3030"},
         .after = "CONNECTED check@3030 port=P1"},
        {.why = "detached: the device thread starts first, then makes every attempt itself",
         .events = {{ev(THUMBDV_EVENT_START_DETACHED), 0},
                    {TIME, 0},
                    {ev(THUMBDV_EVENT_CONNECT_FAILED, "silent"), 210},
                    {TIME, 1210},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P1), 1300},
                    {TIME, 2300}},
         .transcript = {"ConnectSerial | startDeviceThread", "connect",
                        "CORVANE_DV_DEVICE state=waiting detail=silent | " +
                            missing(1, 210, "silent") + " | wait@1210",
                        "connect",
                        "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | wait@2300",
                        "health:P1"},
         .after = "CHECKING port=P1"},
        {.why = "the port stops answering: disconnected, two failed attempts, reconnected",
         .events = {{ev(THUMBDV_EVENT_START), 0},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P1), 10},
                    {TIME, 1010},
                    {ev(THUMBDV_EVENT_HEALTHY), 1011},
                    {TIME, 2011},
                    {ev(THUMBDV_EVENT_UNHEALTHY, "gone"), 2012},
                    {ev(THUMBDV_EVENT_READER_JOINED), 2013},
                    {ev(THUMBDV_EVENT_DRAINED), 2014},
                    {ev(THUMBDV_EVENT_CONNECT_FAILED, "busy", nullptr, true), 2015},
                    {TIME, 3015},
                    {ev(THUMBDV_EVENT_CONNECT_FAILED, "busy", nullptr, true), 3016},
                    {TIME, 4016},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P2), 4017}},
         .transcript = {"ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | "
                        "startDeviceThread | wait@1010",
                        "health:P1", "wait@2011", "health:P1",
                        "engine:null | disableReader | wakeReader | joinReader",
                        "flush | drainPermits",
                        "close:P1 | CORVANE_DV_DEVICE state=disconnected detail=gone | "
                        "ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=waiting detail=busy | " + missing(1, 1, "busy") +
                            " | wait@3015",
                        "connect",
                        "CORVANE_DV_DEVICE state=waiting detail=busy | " +
                            missing(2, 1002, "busy") + " | wait@4016",
                        "connect",
                        "CORVANE_DV_DEVICE state=connected | resetRequests | engine:P2 | "
                        "enableReader | startReader | wait@5017"},
         .after = "CONNECTED check@5017 port=P2"},
        {.why = "a wedged write: the port is refused, retired at the check, the new one is not",
         .events = {{ev(THUMBDV_EVENT_START), 0},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P1), 10},
                    {ev(THUMBDV_EVENT_WRITE_FAILED, "timed out", P1), 500},
                    {ev(THUMBDV_EVENT_READ_FAILED, "Timed out waiting for a DV3000 packet header"),
                     600},
                    {TIME, 1010},
                    {ev(THUMBDV_EVENT_READER_JOINED), 1011},
                    {ev(THUMBDV_EVENT_DRAINED), 1012},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P2), 1013},
                    {TIME, 2013}},
         .transcript = {"ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | "
                        "startDeviceThread | wait@1010",
                        RED + "ThumbDV write failed; scheduling reconnect: timed out" + RESET,
                        RED +
                            "ThumbDV read parser failed; scheduling reconnect: Timed out "
                            "waiting for a DV3000 packet header" +
                            RESET,
                        "engine:null | disableReader | wakeReader | joinReader",
                        "flush | drainPermits",
                        "close:P1 | CORVANE_DV_DEVICE state=disconnected detail=timed out | "
                        "ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=connected | resetRequests | engine:P2 | "
                        "enableReader | startReader | wait@2013",
                        "health:P2"},
         .after = "CHECKING port=P2"},
        {.why = "the old read thread fails while being joined: the new device stays",
         .events = {{ev(THUMBDV_EVENT_START), 0},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P1), 10},
                    {TIME, 1010},
                    {ev(THUMBDV_EVENT_UNHEALTHY, "unplugged"), 1011},
                    {ev(THUMBDV_EVENT_READ_FAILED, "late"), 1012},
                    {ev(THUMBDV_EVENT_READER_JOINED), 1013},
                    {ev(THUMBDV_EVENT_DRAINED), 1014},
                    {ev(THUMBDV_EVENT_CONNECTED, nullptr, P2), 1015},
                    {TIME, 2015}},
         .transcript = {"ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=connected | engine:P1 | startReader | "
                        "startDeviceThread | wait@1010",
                        "health:P1", "engine:null | disableReader | wakeReader | joinReader",
                        RED + "ThumbDV read parser failed; scheduling reconnect: late" + RESET,
                        "flush | drainPermits",
                        "close:P1 | CORVANE_DV_DEVICE state=disconnected detail=unplugged | "
                        "ConnectSerial | connect",
                        "CORVANE_DV_DEVICE state=connected | resetRequests | engine:P2 | "
                        "enableReader | startReader | wait@2015",
                        "health:P2"},
         .after = "CHECKING port=P2"},
    };
    for (const Script &script : scripts) {
        // Each script starts from a fresh state and must open with a start event, attached or
        // detached, to leave IDLE.
        ThumbDVManagerState s = idle();
        std::vector<std::string> transcript;
        for (const auto &[event, nowMs] : script.events) {
            // The effects get a new object for each step, so an action asked for in one step
            // cannot be carried into the next line of the transcript by this loop.
            ThumbDVManagerEffects fx;
            thumbDVManager_step(&s, &event, nowMs * MS, &fx);
            transcript.push_back(describe(fx));
        }
        // The transcript is compared as a whole after the run, so a failure shows the full course
        // of events rather than just the first step that differs.
        EXPECT_EQ(transcript, script.transcript) << script.why;
        // The final state is checked as well, because a wrong value left by the last event has no
        // later step in which it could show.
        EXPECT_EQ(describe(s), script.after) << script.why;
    }
}

} // namespace
