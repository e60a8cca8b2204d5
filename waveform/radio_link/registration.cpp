// registration: being built.
#include "waveform/radio_link/registration.h"
