// status_reports: being built.
#include "waveform/engine/status_reports.h"
