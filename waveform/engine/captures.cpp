// captures: being built.
#include "waveform/engine/captures.h"
