// metrics: being built.
#include "waveform/engine/metrics.h"
