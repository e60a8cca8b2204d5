// service: being built.
#include "waveform/service/service.h"
