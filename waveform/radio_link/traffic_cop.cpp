// traffic_cop: being built.
#include "waveform/radio_link/traffic_cop.h"
