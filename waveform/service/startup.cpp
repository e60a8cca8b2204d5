// Start-up checks and probe mode of corvane-dv-waveform.
#include "waveform/service/startup.h"

#include <string>

#include "waveform/common/log.h"
#include "waveform/common/result.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/process.h"
#include "waveform/platform/terminal.h"
#include "waveform/radio_link/registration.h"
#include "waveform/service/options.h"
#include "waveform/service/service.h"
#include "waveform/service/station_identity.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

constexpr int EXIT_INFORMATION = 0; // --help, --version
constexpr int EXIT_PROBE_VERIFIED = 0;
constexpr int EXIT_CONFIGURATION = 2;
constexpr int EXIT_PROBE_FAILED = 3;
constexpr int EXIT_NO_LISTENER = 4;

bool serialConfigured() {
    std::string path;
    return plat_envGet("CORVANE_DV_THUMBDV_SERIAL", path);
}

// "thumbdv, dv3000, hardware".
std::string knownBackends() {
    std::string names;
    for (size_t i = 0; const char *name = thumbDV_knownBackend(i); i++)
        names += (i ? ", " : "") + std::string(name);
    return names;
}

int probe() {
    if (!serialConfigured()) {
        logPrintf("CORVANE_DV_ERROR Missing --serial/CORVANE_DV_THUMBDV_SERIAL\n");
        return EXIT_CONFIGURATION;
    }
    if (thumbDV_probe() != 0) {
        logPrintf("CORVANE_DV_ERROR %s\n", thumbDV_lastError());
        return EXIT_PROBE_FAILED;
    }
    logPrintf("CORVANE_DV_PROBE verified backend=%s\n", thumbDV_backendName());
    return EXIT_PROBE_VERIFIED;
}

} // namespace

int service_run(int argc, const char *const *argv) {
    // Before any output: a reader that goes away (standard output, a capture FIFO) makes the write
    // fail, which the writer handles, instead of killing the service.
    plat_ignoreBrokenPipe();
    log_init();
    plat_consoleEnableEscapes();
    ServiceOptions options = serviceOptions_parse(argc, argv);
    if (options.help) {
        serviceOptions_printHelp();
        return EXIT_INFORMATION;
    }
    if (options.version) {
        logPrintf("corvane-dv-waveform %s\n", CORVANE_VERSION);
        return EXIT_INFORMATION;
    }

    std::string backend = serviceOptions_orEnv(options.backend, "CORVANE_DV_VOCODER");
    if (thumbDV_isKnownBackend(backend.c_str()) != 0) {
        logPrintf("Unknown D-Star vocoder backend '%s' (known: %s)\n", backend.c_str(),
                  knownBackends().c_str());
        return EXIT_CONFIGURATION;
    }
    if (options.probeSerial)
        return probe();

    std::string host = serviceOptions_orEnv(options.host, "TALV_RADIO_ADDRESS");
    if (host.empty()) {
        logPrintf("Missing --host/TALV_RADIO_ADDRESS\n");
        return EXIT_CONFIGURATION;
    }
    if (thumbDV_needsSerialPort() && !serialConfigured()) {
        logPrintf("Missing --serial/CORVANE_DV_THUMBDV_SERIAL\n");
        return EXIT_CONFIGURATION;
    }

    std::string mode = serviceOptions_orEnv(options.mode, "CORVANE_DV_MODE");
    std::string underlying =
        serviceOptions_orEnv(options.underlyingMode, "CORVANE_DV_UNDERLYING_MODE");
    std::string name = serviceOptions_orEnv(options.waveformName, "CORVANE_DV_WAVEFORM_NAME");
    if (mode.empty() || underlying.empty() || name.empty() ||
        selectRegistration(mode.c_str(), underlying.c_str(), name.c_str()) != RESULT_OK) {
        logPrintf("Unsupported digital-voice mode registration\n");
        return EXIT_CONFIGURATION;
    }
    if (const char *message = validateStationIdentity()) {
        logPrintf("%s\n", message);
        return EXIT_CONFIGURATION;
    }

    logPrintf("Digital voice vocoder backend: %s\n", thumbDV_backendName());
    service_installStopHandler();
    // From here on output goes through the writer thread: a client that stops reading standard
    // output cannot hold up the threads that print.
    log_startWriter();
    // Threads run from here on: every end goes through service_exit.
    if (!startService(options.console, host.c_str()))
        service_exit(EXIT_NO_LISTENER);
    service_runUntilStopped();
}
