// Stand-ins for the modules the slice command calls, and an exit that returns to the fuzzer by an
// exception instead of ending the process.
#include "fuzz/console/console_fuzz_fakes.h"

#include "waveform/common/service_exit.h"
#include "waveform/engine/engine.h"
#include "waveform/radio_link/status_processor.h"

unsigned g_fuzzCalls = 0;

void selectControlledSlice(uint32_t, bool ownerPresent, uint32_t owner) {
    if (ownerPresent && owner == 0)
        __builtin_trap(); // an owner of 0 must have been rejected
    ++g_fuzzCalls;
}

void applyTxSelection(bool valid, uint32_t slice, bool dstr) {
    if (!valid && (slice != 0 || dstr))
        __builtin_trap(); // "none" clears the whole selection
    ++g_fuzzCalls;
}

bool dstarEngine_setStation(uint32_t, const char *mycall, const char *suffix, const char *urcall,
                            const char *rpt1, const char *rpt2, const char *message) {
    if (!mycall || !suffix || !urcall || !rpt1 || !rpt2 || !message)
        __builtin_trap();
    ++g_fuzzCalls;
    return (g_fuzzCalls & 1) != 0; // accept and reject in turn
}

void dstarEngine_reportTxStatus(uint32_t) {
    ++g_fuzzCalls;
}

void service_exit(int code) {
    throw FuzzExit{code};
}
