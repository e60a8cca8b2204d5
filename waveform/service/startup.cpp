// Start-up checks and probe mode of corvane-dv-waveform.
#include "waveform/service/startup.h"

#include <string>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"
#include "waveform/service/options.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

constexpr int EXIT_PROBE_VERIFIED = 0;
constexpr int EXIT_NOT_RUNNING = 1;
constexpr int EXIT_CONFIGURATION = 2;
constexpr int EXIT_PROBE_FAILED = 3;

bool serialConfigured() {
    std::string path;
    return plat_envGet("CORVANE_DV_THUMBDV_SERIAL", path);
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
    log_init();
    ServiceOptions options = serviceOptions_parse(argc, argv);

    std::string backend = serviceOptions_orEnv(options.backend, "CORVANE_DV_VOCODER");
    if (thumbDV_isKnownBackend(backend.c_str()) != 0) {
        logPrintf("Unknown D-Star vocoder backend '%s'\n", backend.c_str());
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
    // Registration, station identity and the radio service itself are not part of this build.
    logPrintf("CORVANE_DV_ERROR radio service is not available in this build\n");
    return EXIT_NOT_RUNNING;
}
