// ThumbDV device manager decisions: connect, health check, failures, retire and replace.
#include "waveform/vocoder/thumbdv_manager_step.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/rate_limit.h"

namespace {

// Turns the current phase and one event into a new phase and a set of requested actions.
// thumbDVManager_step picks a handler, the handler fills the effects, and the outcome of those
// actions comes back as a later event. A healthy device alternates between CONNECTED and CHECKING;
// a failed one goes through RETIRING and DRAINING back to CONNECTING, each stage waiting for the
// answer to the one before. Read and write failures leave the phase alone: they are stored and
// acted on when the next health check is due.
const char *orEmpty(const char *text) {
    return text ? text : "";
}

void addLine(ThumbDVManagerEffects *fx, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void addLine(ThumbDVManagerEffects *fx, const char *format, ...) {
    // A line beyond the limit is dropped silently, so a handler that needs a third line must raise
    // THUMBDV_MANAGER_LINES.
    if (fx->lineCount >= THUMBDV_MANAGER_LINES)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(fx->lines[fx->lineCount], sizeof fx->lines[0], format, args);
    va_end(args);
    fx->lineCount++;
}

void copyText(char *to, const char *text) {
    std::snprintf(to, THUMBDV_ERROR_TEXT_SIZE, "%s", orEmpty(text));
}

// The first failure stored since the last health check is the one reported.
void storeFailure(ThumbDVManagerState *s, const char *text, const char *fallback) {
    if (!s->failureStored)
        copyText(s->failure, text && *text ? text : fallback);
    s->failureStored = true;
}

void beginAttempt(ThumbDVManagerState *s, ThumbDVManagerEffects *fx) {
    s->phase = THUMBDV_PHASE_CONNECTING;
    // Until the result arrives this flag makes onTime ask for nothing, so two attempts cannot
    // overlap.
    s->attemptPending = true;
    fx->connect = true;
}

// The engine lets go of the port first (so nobody writes to it), then the read thread is woken
// and joined.
void beginRetire(ThumbDVManagerState *s, const char *detail, ThumbDVManagerEffects *fx) {
    // Copied because the text has to last until onDrained prints it, several events later.
    copyText(s->detail, detail);
    s->phase = THUMBDV_PHASE_RETIRING;
    fx->handToEngine = true;
    fx->enginePort = nullptr;
    fx->disableReader = true;
    fx->wakeReader = true;
    fx->joinReader = true;
}

// No device from nowNs on: failed attempts count from here.
void beginMissing(ThumbDVManagerState *s, uint64_t nowNs) {
    s->missingAttempts = 0;
    s->missingSinceNs = nowNs;
}

void noteMissing(ThumbDVManagerState *s, const char *detail, uint64_t nowNs,
                 ThumbDVManagerEffects *fx) {
    ++s->missingAttempts;
    if (!rateLimit_every100(s->missingAttempts))
        return;
    // The comparison avoids unsigned wrap if the time is not past the start. Missing since 2 s and
    // now at 5.5 s gives 3500 ms.
    const uint64_t missingMs =
        nowNs > s->missingSinceNs ? (nowNs - s->missingSinceNs) / 1000000 : 0;
    addLine(fx,
            "CORVANE_DSTAR_DIAG event=vocoder_missing attempts=%u missing_ms=%llu rx=silence "
            "tx=null_frames detail=%s\n",
            s->missingAttempts, static_cast<unsigned long long>(missingMs), orEmpty(detail));
}

void onConnected(ThumbDVManagerState *s, SerialPort *port, uint64_t nowNs,
                 ThumbDVManagerEffects *fx) {
    addLine(fx, "CORVANE_DV_DEVICE state=connected\n");
    if (!s->firstConnection) {
        // A reconnected device owes nothing: its queues start empty, in a new generation.
        fx->resetRequests = true;
        // Undoes the disableReader of beginRetire; otherwise the new read thread would leave at
        // its first permit.
        fx->enableReader = true;
    }
    fx->handToEngine = true;
    fx->enginePort = port;
    fx->startReader = true;
    // False after a detached start and on every reconnection, where the device thread already
    // runs; a second one would compete for the same state.
    fx->startDeviceThread = !s->deviceThread;
    s->deviceThread = true;
    s->missingAttempts = 0;
    s->port = port;
    s->phase = THUMBDV_PHASE_CONNECTED;
    s->attemptPending = false;
    s->firstConnection = false;
    s->nextCheckNs = nowNs + THUMBDV_HEALTH_CHECK_NS;
    fx->waitUntilNs = s->nextCheckNs;
}

void onConnectFailed(ThumbDVManagerState *s, const ThumbDVManagerEvent *e, uint64_t nowNs,
                     ThumbDVManagerEffects *fx) {
    s->attemptPending = false;
    // Checked before the waiting line is printed, so a fail-fast exit prints only its own two
    // lines and schedules no retry.
    if (s->firstConnection && e->failFast) {
        addLine(fx, "CORVANE_DV_ERROR %s\n", orEmpty(e->text));
        addLine(fx, "Could not initialize ThumbDV serial device; exiting because fail-fast is "
                    "enabled.\n");
        fx->exitCode = 3;
        s->phase = THUMBDV_PHASE_EXITED;
        return;
    }
    addLine(fx, "CORVANE_DV_DEVICE state=waiting detail=%s\n", orEmpty(e->text));
    noteMissing(s, e->text, nowNs, fx);
    // Counted from the failure, not from the start of the attempt: one that began at 7 s and
    // failed at 10 s is repeated at 11 s.
    s->retryNs = nowNs + THUMBDV_CONNECT_RETRY_NS;
    fx->waitUntilNs = s->retryNs;
}

void onTime(ThumbDVManagerState *s, uint64_t nowNs, ThumbDVManagerEffects *fx) {
    if (s->phase == THUMBDV_PHASE_CONNECTING && !s->attemptPending) {
        if (nowNs >= s->retryNs)
            beginAttempt(s, fx);
        else
            fx->waitUntilNs = s->retryNs;
        return;
    }
    if (s->phase != THUMBDV_PHASE_CONNECTED)
        return;
    // An early wake-up asks again for the same deadline without moving it, so repeated looks
    // cannot postpone the check.
    if (nowNs < s->nextCheckNs) {
        fx->waitUntilNs = s->nextCheckNs;
        return;
    }
    // A stored failure is proof enough, so the port is retired without a query. With a check due
    // at 6 s, a failure stored at 5.2 s is acted on at 6 s.
    if (s->failureStored) {
        char detail[THUMBDV_ERROR_TEXT_SIZE];
        copyText(detail, s->failure);
        s->failureStored = false;
        s->failure[0] = '\0';
        beginRetire(s, detail, fx);
        return;
    }
    s->phase = THUMBDV_PHASE_CHECKING;
    fx->queryHealth = true;
    fx->healthPort = s->port;
}

void onDrained(ThumbDVManagerState *s, uint64_t nowNs, ThumbDVManagerEffects *fx) {
    // The port is closed only here, after the engine has let go, the read thread has ended and the
    // permits are drained, so none of them can still be using it.
    fx->closePort = s->port;
    s->port = nullptr;
    addLine(fx, "CORVANE_DV_DEVICE state=disconnected detail=%s\n",
            *s->detail ? s->detail : "serial device no longer responds");
    addLine(fx, "ConnectSerial\n");
    s->firstConnection = false; // reconnection always waits
    // The missing time starts when draining is done, not when the failure was first seen.
    beginMissing(s, nowNs);
    beginAttempt(s, fx);
}

void onDrainFailed(ThumbDVManagerState *s, const char *reason, ThumbDVManagerEffects *fx) {
    fx->recordError = true;
    std::snprintf(fx->errorText, sizeof fx->errorText, "Unable to drain the ThumbDV read queue: %s",
                  orEmpty(reason));
    addLine(fx, "CORVANE_DV_ERROR %s\n", fx->errorText);
    fx->exitCode = 3;
    // No handler accepts this phase, so later events cannot start another attempt.
    s->phase = THUMBDV_PHASE_EXITED;
}

void onWriteFailed(ThumbDVManagerState *s, const ThumbDVManagerEvent *e,
                   ThumbDVManagerEffects *fx) {
    if (!e->port)
        return;
    // Many requests may fail on one port before it is retired; only the first stores a failure and
    // prints. The pointer also makes thumbDVManager_portRefused reject further requests on that
    // port.
    bool first = s->failedPort != e->port;
    s->failedPort = e->port;
    if (!first)
        return;
    const char *detail = e->text && *e->text ? e->text : "ThumbDV serial write failed";
    storeFailure(s, detail, detail);
    addLine(fx, ANSI_RED "ThumbDV write failed; scheduling reconnect: %s" ANSI_RESET "\n", detail);
}

} // namespace

void thumbDVManager_init(ThumbDVManagerState *state) {
    std::memset(state, 0, sizeof *state);
    state->phase = THUMBDV_PHASE_IDLE;
}

void thumbDVManager_step(ThumbDVManagerState *state, const ThumbDVManagerEvent *event,
                         uint64_t nowNs, ThumbDVManagerEffects *effects) {
    // Zero means no action in every field, so an event ignored by an early return asks for
    // nothing.
    std::memset(effects, 0, sizeof *effects);
    ThumbDVManagerState *s = state;
    switch (event->kind) {
    case THUMBDV_EVENT_START:
        if (s->phase != THUMBDV_PHASE_IDLE)
            return;
        s->firstConnection = true;
        beginMissing(s, nowNs);
        addLine(effects, "ConnectSerial\n");
        beginAttempt(s, effects);
        return;
    case THUMBDV_EVENT_START_DETACHED:
        // The device thread starts at once and makes the first attempt at its first look.
        if (s->phase != THUMBDV_PHASE_IDLE)
            return;
        s->firstConnection = true;
        s->deviceThread = true;
        beginMissing(s, nowNs);
        s->phase = THUMBDV_PHASE_CONNECTING;
        s->attemptPending = false;
        // Due immediately: the device thread's first TIME event finds nowNs at or past retryNs and
        // begins the attempt.
        s->retryNs = nowNs;
        addLine(effects, "ConnectSerial\n");
        effects->startDeviceThread = true;
        return;
    case THUMBDV_EVENT_TIME:
        onTime(s, nowNs, effects);
        return;
    case THUMBDV_EVENT_CONNECTED:
        if (s->phase == THUMBDV_PHASE_CONNECTING && s->attemptPending && event->port)
            onConnected(s, event->port, nowNs, effects);
        return;
    case THUMBDV_EVENT_CONNECT_FAILED:
        if (s->phase == THUMBDV_PHASE_CONNECTING && s->attemptPending)
            onConnectFailed(s, event, nowNs, effects);
        return;
    case THUMBDV_EVENT_HEALTHY:
        if (s->phase != THUMBDV_PHASE_CHECKING)
            return;
        s->phase = THUMBDV_PHASE_CONNECTED;
        // The second runs from the answer, so a slow query delays the next check instead of making
        // checks pile up.
        s->nextCheckNs = nowNs + THUMBDV_HEALTH_CHECK_NS;
        effects->waitUntilNs = s->nextCheckNs;
        return;
    case THUMBDV_EVENT_UNHEALTHY:
        if (s->phase == THUMBDV_PHASE_CHECKING)
            beginRetire(s, orEmpty(event->text), effects);
        return;
    case THUMBDV_EVENT_READER_JOINED:
        if (s->phase != THUMBDV_PHASE_RETIRING)
            return;
        // A failure the old read thread (or a last request write) stored on its way out belongs
        // to the old port; from here on nobody writes to it.
        s->failureStored = false;
        s->failure[0] = '\0';
        // Must be cleared before the port is closed: a new port could be allocated at the same
        // address and would then be refused from the start.
        s->failedPort = nullptr;
        s->phase = THUMBDV_PHASE_DRAINING;
        effects->flush = true;
        effects->drainPermits = true;
        return;
    case THUMBDV_EVENT_DRAINED:
        if (s->phase == THUMBDV_PHASE_DRAINING)
            onDrained(s, nowNs, effects);
        return;
    case THUMBDV_EVENT_DRAIN_FAILED:
        if (s->phase == THUMBDV_PHASE_DRAINING)
            onDrainFailed(s, event->text, effects);
        return;
    case THUMBDV_EVENT_READ_FAILED:
        // With no text the fallback is stored, while the printed line just ends after its colon.
        storeFailure(s, event->text, "DV3000 serial parser failed");
        addLine(effects,
                ANSI_RED "ThumbDV read parser failed; scheduling reconnect: %s" ANSI_RESET "\n",
                orEmpty(event->text));
        return;
    case THUMBDV_EVENT_WRITE_FAILED:
        onWriteFailed(s, event, effects);
        return;
    }
}

bool thumbDVManager_portRefused(const ThumbDVManagerState *state, const SerialPort *port) {
    // The null test matters because failedPort is null when no write has failed; without it a null
    // port would compare equal and count as refused.
    return port && state->failedPort == port;
}
