// Recording stand-ins for the status processor, the engine and the exit path.
#include "tests/service/command_fakes.h"

#include <cstdio>

#include "waveform/common/service_exit.h"
#include "waveform/engine/engine.h"
#include "waveform/radio_link/status_processor.h"

// These definitions take the place of the real functions when linked with the command handlers,
// and log each call except service_exit as text in the shared g_fakes. Nothing here clears that
// log, so calls pile up until a test resets it.
CommandFakes g_fakes;

void selectControlledSlice(uint32_t slice, bool ownerPresent, uint32_t owner) {
    char text[96];
    if (ownerPresent)
        snprintf(text, sizeof text, "selectControlledSlice %u owner=0x%08X", slice, owner);
    else
        snprintf(text, sizeof text, "selectControlledSlice %u", slice);
    g_fakes.calls.push_back(text);
}

void applyTxSelection(bool valid, uint32_t slice, bool dstr) {
    char text[96];
    snprintf(text, sizeof text, "applyTxSelection valid=%d slice=%u dstr=%d", valid ? 1 : 0, slice,
             dstr ? 1 : 0);
    g_fakes.calls.push_back(text);
}

// The call is recorded before the chosen answer is returned, so a refused station shows up too.
// Brackets keep empty or space-padded fields visible.
bool dstarEngine_setStation(uint32_t slice, const char *mycall, const char *suffix,
                            const char *urcall, const char *rpt1, const char *rpt2,
                            const char *message) {
    g_fakes.calls.push_back("dstarEngine_setStation " + std::to_string(slice) + " [" + mycall +
                            "][" + suffix + "][" + urcall + "][" + rpt1 + "][" + rpt2 + "][" +
                            message + "]");
    return g_fakes.stationAccepted;
}

void dstarEngine_reportTxStatus(uint32_t slice) {
    g_fakes.calls.push_back("dstarEngine_reportTxStatus " + std::to_string(slice));
}

// Throwing keeps the test process alive and, like a real exit, never returns to the caller.
void service_exit(int code) {
    throw ExitRequested{code};
}
