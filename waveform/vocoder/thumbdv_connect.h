// Finding, opening and configuring the ThumbDV (internal to the device manager): the configured
// device list, the 460800/230400 baud fallback, port configuration and one connection attempt
// (the manager's step, thumbdv_manager_step.h, decides when to try again). Runs on the thread that
// connects (start-up for the probe, the scheduler thread for the first connection, the device
// thread for reconnections). Failures return nullptr with the calling thread's device error text
// set.
#pragma once

#include "waveform/vocoder/serial_port.h"

// Opens the first configured device that answers a reset and product-ID request (after its parser
// is brought back to a packet boundary, thumbDV_resynchronize) at 460800 baud
// with RTS/CTS flow control or, failing that, at 230400 baud without. The chip is not initialised.
SerialPort *thumbDV_findDevices();
// Opens and configures one device, with the baud fallback above.
SerialPort *thumbDV_openDevice(const char *path);
// Baud rate, 8-N-1, immediate reads, writes limited to THUMBDV_WRITE_TIMEOUT_MS, flow control
// (SERIAL_FLOW_*), 5 ms latency where available.
// SERIAL_STATUS_OK or the status of the first failing step.
SerialStatus thumbDV_configurePort(SerialPort *port, uint32_t baudRate, uint32_t flowControl);
// One attempt: find the device, then send the initialisation packets. The initialised port, or
// nullptr (a half-opened port is closed) with the device error text set. Prints nothing of its
// own about the outcome: the connected and waiting lines are the manager's.
SerialPort *thumbDV_connectOnce();
