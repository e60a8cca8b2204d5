// ThumbDV device manager, its side facing the request path (internal to the vocoder): a request
// write that failed or timed out marks the port as failed. Later requests on that port are refused
// at once, so a wedged dongle costs the scheduler one write time-out, not one per frame, and the
// device thread replaces the port at its next check (about once a second).
// Any thread; guarded by the manager's failure lock (innermost but for logPrintf).
#pragma once

#include "waveform/vocoder/serial_port.h"

// Records the failure of `port` with its detail (the device error text of the failed write).
void thumbDV_reportWriteFailure(SerialPort *port, const char *detail);
// True while `port` is the port whose write failed and the device thread has not replaced it.
bool thumbDV_portFailed(SerialPort *port);
