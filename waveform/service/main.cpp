// corvane-dv-waveform: D-STAR digital-voice waveform service for a networked SDR radio.
#include "waveform/service/startup.h"

int main(int argc, char **argv) {
    return service_run(argc, argv);
}
