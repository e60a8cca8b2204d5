// status_processor: being built.
#include "waveform/radio_link/status_processor.h"
