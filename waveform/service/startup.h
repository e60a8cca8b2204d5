// Start-up of corvane-dv-waveform: option parsing, the configuration checks in their fixed order,
// and the one-shot probe of the vocoder dongle.
// Runs on the main thread. Returns the process exit code for every end before the service starts:
// 0 --help, --version (both before any check) or probe verified, 2 configuration error, 3 probe
// failed. Once the configuration is complete it
// starts the service and does not return: the process ends with 4 when the stream listener cannot
// be started, with 1 through the orderly stop after SIGINT/SIGTERM, or with the code of whichever
// thread ends it first.
#pragma once

int service_run(int argc, const char *const *argv);
