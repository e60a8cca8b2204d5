// Waveform registration: checks the requested registration triple at start-up, runs the
// registration command sequence on the registration thread, keeps the four stream ids the radio
// assigns and prints the ready line.
// Owns: the selection and the StreamIds. selectRegistration runs on the main thread before any
// other thread; registerWaveform on the registration thread; streamKindOf, registeredStreamIds and
// registeredModeName from any thread: the ids are published with a release store of the valid flag
// after all four are stored, and read after an acquire load of it.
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
