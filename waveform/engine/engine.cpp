// Engine set-up: configuration from the environment, the engine record, captures and the
// scheduler thread.
#include "waveform/engine/engine.h"

#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/engine/captures.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/scheduler.h"
#include "waveform/engine/status_reports.h"
#include "waveform/platform/thread.h"

namespace {
// Adapts captures_closeAll to the exit hook by dropping its result; a file that did not close in
// time has already had its timeout line printed by then.
void closeCaptures() {
    captures_closeAll();
}
} // namespace

// The order matters: the engine record, the report writer, the captures and the exit hook are all
// in place before scheduler_start, because from then on another thread uses them.
void dstarEngine_init(bool console) {
    EngineConfig config;
    engineConfig_parse(&config, engineConfig_processEnv, nullptr);
    // Set after the parse, which overwrites the whole record and would reset this flag.
    config.consoleLines = console;
    const EnginePorts ports = enginePorts_real();
    const EngineSetUpResult result = engine_setUp(&config, &ports);
    // The failure cases have no break: each relies on service_exit ending the process.
    switch (result) {
    case ENGINE_SETUP_OK:
        break;
    case ENGINE_SETUP_POLICY:
        logPrintf("CORVANE_DSTAR_ERROR invalid receive synchronization policy\n");
        service_exit(1);
    case ENGINE_SETUP_QUEUE:
        logPrintf("CORVANE_DV_ERROR unable to initialize bounded waveform queue\n");
        service_exit(1);
    case ENGINE_SETUP_SEMAPHORE:
        logPrintf("CORVANE_DV_ERROR unable to create waveform scheduler semaphore\n");
        service_exit(1);
    case ENGINE_SETUP_NO_MEMORY:
        logPrintf("CORVANE_DV_ERROR unable to allocate waveform engine\n");
        service_exit(1);
    }
    // Not fatal, unlike the set-up failures above: without the writer thread reports are sent
    // directly.
    if (!statusReport_startWriter())
        logPrintf("CORVANE_DV_ERROR unable to start the status report writer; reports go out "
                  "directly\n");
    captures_open();
    if (!captures_startWriter())
        logPrintf("CORVANE_DSTAR_DIAG capture_writer_failed mode=direct\n");
    service_onExit(closeCaptures);
    char line[512];
    // The preamble length comes from the codec, which may have adjusted the configured one. A line
    // that does not fit the buffer has length 0 and is skipped.
    if (engineConfig_summary(&config, g_engine.codec.preambleBits, line, sizeof line))
        logPrintf("%s", line);
    if (engineConfig_setupLine(&config, line, sizeof line))
        logPrintf("%s", line);
    // The drain paces packets 5.333 ms apart; Windows' default 15.6 ms timer tick cannot.
    plat_highResolutionTimer();
    if (!scheduler_start()) {
        logPrintf("CORVANE_DV_ERROR unable to start waveform scheduler thread\n");
        service_exit(1);
    }
}
