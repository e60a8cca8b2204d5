// Stand-ins for what the command handlers call in other modules: each call is recorded as one text,
// the engine's station answer can be chosen, and service_exit throws instead of ending the process.
#pragma once

#include <string>
#include <vector>

struct CommandFakes {
    std::vector<std::string> calls; // e.g. "selectControlledSlice 1 owner=0x00000005"
    bool stationAccepted = true;    // what dstarEngine_setStation answers
};

extern CommandFakes g_fakes;

// Thrown by the fake service_exit.
struct ExitRequested {
    int code;
};
