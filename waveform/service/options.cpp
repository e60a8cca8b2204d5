// Command-line options of corvane-dv-waveform, as a table.
#include "waveform/service/options.h"

#include <cstring>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"

namespace {

// A valued option either keeps its value in ServiceOptions (read later beside its variable) or is
// stored straight into an environment variable.
struct ValuedOption {
    const char *name;
    std::string ServiceOptions::*field; // kept value; nullptr when stored into `variable`
    const char *variable;               // variable the value is stored into
};

// In the order they are tried.
const ValuedOption VALUED_OPTIONS[] = {
    {"--host", &ServiceOptions::host, nullptr},
    {"--ip", &ServiceOptions::host, nullptr},
    {"--serial", nullptr, "CORVANE_DV_THUMBDV_SERIAL"},
    {"--vocoder", &ServiceOptions::backend, nullptr},
    {"--backend", &ServiceOptions::backend, nullptr},
    {"--mycall", nullptr, "CORVANE_DSTAR_MYCALL"},
    {"--mycall-suffix", nullptr, "CORVANE_DSTAR_MYCALL_SUFFIX"},
    {"--urcall", nullptr, "CORVANE_DSTAR_URCALL"},
    {"--rpt1", nullptr, "CORVANE_DSTAR_RPT1"},
    {"--rpt2", nullptr, "CORVANE_DSTAR_RPT2"},
    {"--message", nullptr, "CORVANE_DSTAR_MESSAGE"},
    {"--mode", &ServiceOptions::mode, nullptr},
    {"--underlying-mode", &ServiceOptions::underlyingMode, nullptr},
    {"--waveform-name", &ServiceOptions::waveformName, nullptr},
};

// "--name=value": the value after '='; nullptr when the argument is not this option in that form.
const char *inlineValue(const char *argument, const char *name) {
    size_t n = strlen(name);
    return strncmp(argument, name, n) == 0 && argument[n] == '=' ? argument + n + 1 : nullptr;
}

void apply(ServiceOptions &options, const ValuedOption &option, const char *value) {
    if (option.field)
        options.*option.field = value;
    else
        plat_envSet(option.variable, value); // a failure leaves the inherited value
}

} // namespace

ServiceOptions serviceOptions_parse(int argc, const char *const *argv) {
    ServiceOptions options;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (strcmp(argument, "--console") == 0) {
            options.console = true;
            continue;
        }
        if (strcmp(argument, "--probe-serial") == 0) {
            options.probeSerial = true;
            continue;
        }
        bool matched = false;
        for (const ValuedOption &option : VALUED_OPTIONS) {
            if (const char *value = inlineValue(argument, option.name)) {
                apply(options, option, value);
                matched = true;
            } else if (strcmp(argument, option.name) == 0 && i + 1 < argc) {
                apply(options, option, argv[++i]);
                matched = true;
            }
            if (matched)
                break;
        }
        if (!matched)
            logPrintf("Unknown parameter - '%s'\n", argument);
    }
    return options;
}

std::string serviceOptions_orEnv(const std::string &value, const char *variable) {
    if (!value.empty())
        return value;
    std::string fromEnv;
    plat_envGet(variable, fromEnv);
    return fromEnv;
}
