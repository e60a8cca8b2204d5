// Start-up of corvane-dv-waveform: option parsing, the configuration checks in their fixed order,
// and the one-shot probe of the vocoder dongle.
// Runs on the main thread. Returns the process exit code: 0 probe verified, 2 configuration error,
// 3 probe failed, 1 when the configuration is complete but this build has no radio service.
#pragma once

int service_run(int argc, const char *const *argv);
