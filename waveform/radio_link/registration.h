// Waveform registration: checks the requested registration triple at start-up, runs the
// registration command sequence on the registration thread, keeps the four stream ids the radio
// assigns and prints the ready line.
// Owns: the selection and the StreamIds. selectRegistration runs on the main thread before any
// other thread; registerWaveform on the registration thread; streamKindOf, registeredStreamIds and
// registeredModeName from any thread: the ids are published with a release store of the valid flag
// after all four are stored, and read after an acquire load of it (the registration runs once per
// process, so a reader that sees the flag set sees the final ids).
#pragma once

#include <cstdint>

#include "waveform/common/result.h"

struct StreamIds {
    uint32_t txStreamIn;  // microphone audio from the radio
    uint32_t rxStreamIn;  // received audio from the radio
    uint32_t txStreamOut; // checked at registration only
    uint32_t rxStreamOut; // checked at registration only
    bool valid;           // all four parsed
};

enum StreamKind { STREAM_KIND_NONE = 0, STREAM_KIND_RX = 1, STREAM_KIND_TX = 2 };

// RESULT_OK and the selection recorded for "DSTR", "DFM", "CorvaneDStar" (exact); else
// RESULT_UNSUPPORTED. Clears the stream ids either way.
ServiceResult selectRegistration(const char *mode, const char *underlyingMode,
                                 const char *waveformName);
// The registration sequence (remove, create, seven settings, udpport, ready line). Non-zero on
// failure, with its CORVANE_DV_ERROR line printed.
ServiceResult registerWaveform();
// "DSTR" when selected, else "".
const char *registeredModeName();
// STREAM_KIND_RX for the rx stream in id, STREAM_KIND_TX for the tx stream in id, else (and while
// the ids are not valid) STREAM_KIND_NONE.
int streamKindOf(uint32_t streamId);
// A consistent copy of the ids (valid false while registering).
StreamIds registeredStreamIds();

// ---- Pieces of the registration, pure or with replaceable I/O (used by the tests) ----

// A response text "<hex code>" or "<hex code>|<message>": hexadecimal digits only (at least one,
// no prefix, sign or blank, at most 32 bits). *message points into text ("" when absent).
bool registration_parseResponseCode(const char *text, uint32_t *code, const char **message);
// The create response's message: the four "<key>=<value>" words (values "0x"/"0X" hexadecimal or
// plain decimal, non-zero, 32 bits, pairwise different, each key once). Fills *ids (valid set) and
// returns true; false and *ids untouched otherwise.
bool registration_parseStreamIds(const char *message, StreamIds *ids);

// The I/O of the sequence: a waiting send (tc_sendCommand's contract) and the listener's port.
struct RegistrationIo {
    ServiceResult (*send)(void *context, const char *command, char **response);
    uint16_t (*listenerPort)(void *context);
    void *context;
};
// registerWaveform with the given I/O; publishes the ids on success.
ServiceResult registration_run(const RegistrationIo *io);
