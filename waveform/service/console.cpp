// console: being built.
#include "waveform/service/console.h"
