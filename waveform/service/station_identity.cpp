// station_identity: being built.
#include "waveform/service/station_identity.h"
