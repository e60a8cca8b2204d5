// Internals shared by the registration's files: the supported record and the id publication.
// Threads: as registration.h.
#pragma once

#include "waveform/radio_link/registration.h"

struct WaveformRegistration {
    const char *mode;
    const char *underlyingMode;
    const char *name;
    const char *version;
};

// The selected record, nullptr when none.
const WaveformRegistration *registration_selected();
// Clears the valid flag (release), then the ids.
void registration_clearIds();
// Stores the four ids, then sets the valid flag (release).
void registration_publishIds(const StreamIds *ids);
