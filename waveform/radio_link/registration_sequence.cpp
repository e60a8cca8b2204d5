// The registration command sequence: remove, create (stream ids), seven settings, udpport, ready.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/radio_link/registration_steps.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/stream_listener.h"

namespace {

// Counts the terminating NUL, so the longest command that can be sent has 1023 characters.
#define REGISTRATION_COMMAND_SIZE 1024

// The settings after the create, in the order they are sent ("%s" is the waveform name).
const char *const kSettings[] = {
    "waveform set %s tx=1",
    "waveform set %s rx_filter low_cut=-3500",
    "waveform set %s rx_filter high_cut=3500",
    "waveform set %s rx_filter depth=256",
    "waveform set %s tx_filter low_cut=0",
    "waveform set %s tx_filter high_cut=4800",
    "waveform set %s tx_filter depth=256",
};

// CODE_ANY accepts whatever code a well-formed response carries, CODE_ZERO turns a non-zero code
// into a failure. A missing or unparsable response fails under both.
enum { CODE_ANY = 0, CODE_ZERO = 1 };

// Sends one command and checks its response. With `message`, a copy of the response's message part
// is handed over (caller frees it).
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 4, 5)))
#else
__attribute__((format(printf, 4, 5)))
#endif
ServiceResult
sendCommand(const RegistrationIo *io, int codeRule, char **message, const char *format, ...) {
    char command[REGISTRATION_COMMAND_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(command, sizeof command, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so this catches truncation and
    // keeps a cut command from reaching the radio.
    if (length < 0 || length >= REGISTRATION_COMMAND_SIZE) {
        logPrintf("CORVANE_DV_ERROR registration command_too_long\n");
        return RESULT_FAILED;
    }
    char *response = nullptr;
    ServiceResult sent = io->send(io->context, command, &response);
    if (sent != RESULT_OK || !response) {
        // A failing send may still have handed over a response; it belongs to this function and is
        // released here.
        if (response)
            utils_free(response);
        logPrintf("CORVANE_DV_ERROR registration command=\"%s\" reason=no_response\n", command);
        return RESULT_FAILED;
    }
    uint32_t code = 0;
    const char *text = nullptr;
    ServiceResult result = RESULT_OK;
    if (!registration_parseResponseCode(response, &code, &text)) {
        logPrintf("CORVANE_DV_ERROR registration command=\"%s\" reason=bad_response\n", command);
        result = RESULT_FAILED;
    } else if (codeRule == CODE_ZERO && code != 0) {
        logPrintf("CORVANE_DV_ERROR registration command=\"%s\" code=0x%08X message=\"%s\"\n",
                  command, code, text);
        // The radio's own code becomes the result, so the caller of the registration can see why
        // the radio refused. It is non-zero in this branch and cannot be mistaken for success.
        result = code;
    } else if (message) {
        // text points into response, which is freed below, so the message has to be copied while
        // the response still exists.
        size_t size = strlen(text) + 1;
        *message = static_cast<char *>(utils_alloc(size));
        if (*message)
            memcpy(*message, text, size);
        else
            result = RESULT_NO_MEMORY;
    }
    utils_free(response);
    return result;
}

// Adapts tc_sendCommand to RegistrationIo. The true asks it to wait, because the sequence needs
// each answer before it may go on.
ServiceResult sendWaitingCommand(void *context, const char *command, char **response) {
    (void)context;
    return tc_sendCommand(command, true, response);
}

uint16_t listenerPort(void *context) {
    (void)context;
    return hal_listenerPort();
}

} // namespace

// Runs the steps strictly in order and returns at the first one that fails, leaving the later
// commands unsent. It prints the ready line only when the radio has accepted the create, the
// settings and the port.
ServiceResult registration_run(const RegistrationIo *io) {
    const WaveformRegistration *reg = registration_selected();
    if (!reg)
        return RESULT_UNSUPPORTED;
    // Clearing before the first command makes streamKindOf answer STREAM_KIND_NONE until the new
    // ids are published.
    registration_clearIds();
    // The remove clears a registration of the same name that the radio may still hold. When there
    // is none the radio may answer with an error code, hence CODE_ANY.
    ServiceResult result = sendCommand(io, CODE_ANY, nullptr, "waveform remove %s", reg->name);
    if (result != RESULT_OK)
        return result;
    char *created = nullptr;
    result = sendCommand(io, CODE_ZERO, &created,
                         "waveform create name=%s mode=%s underlying_mode=%s version=%s", reg->name,
                         reg->mode, reg->underlyingMode, reg->version);
    // Nothing to free here: sendCommand sets created only as its last step, and a failed
    // allocation leaves it null.
    if (result != RESULT_OK)
        return result;
    StreamIds ids = {};
    bool parsed = registration_parseStreamIds(created, &ids);
    if (!parsed)
        logPrintf("CORVANE_DV_ERROR registration waveform=%s reason=missing_stream_ids "
                  "response=\"%s\"\n",
                  reg->name, created);
    // Freed after the error line, which still prints the response text, and before the return, so
    // both outcomes release it.
    utils_free(created);
    if (!parsed)
        return RESULT_FAILED;
    // Published before the settings and the port are sent, so the ids can already be recognised by
    // the time the radio learns where to send its streams.
    registration_publishIds(&ids);
    for (const char *setting : kSettings) {
        // The table entry is itself the format string, so each entry must hold exactly one %s and
        // no other conversion.
        result = sendCommand(io, CODE_ZERO, nullptr, setting, reg->name);
        if (result != RESULT_OK)
            return result;
    }
    // Asked for only now, which gives the listener the time of the earlier commands to come up.
    // Port 0 means it is not ready and ends the registration.
    uint16_t port = io->listenerPort(io->context);
    if (port == 0) {
        logPrintf("CORVANE_DV_ERROR registration waveform=%s reason=udp_listener_not_ready\n",
                  reg->name);
        return RESULT_FAILED;
    }
    result = sendCommand(io, CODE_ZERO, nullptr, "waveform set %s udpport=%u", reg->name,
                         static_cast<unsigned>(port));
    if (result != RESULT_OK)
        return result;
    logPrintf("CORVANE_DV_READY mode=%s waveform=%s udpport=%u rx_stream=0x%08X tx_stream=0x%08X\n",
              reg->mode, reg->name, static_cast<unsigned>(port), ids.rxStreamIn, ids.txStreamIn);
    return RESULT_OK;
}

// The table can live on the stack because registration_run uses it only during the call.
ServiceResult registerWaveform() {
    const RegistrationIo io = {sendWaitingCommand, listenerPort, nullptr};
    return registration_run(&io);
}
