// engine: being built.
#include "waveform/engine/engine.h"
