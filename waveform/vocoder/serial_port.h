// Serial port access for the ThumbDV dongle: open a port by name, apply the settings the dongle
// needs, read and write bytes, report the receive-queue level, and supply the configured device.
// A SerialPort is owned by whoever opened it and released by serial_close. Each call works on one
// port from one thread; the device manager's threads may read, write and query one port at once.
// Every operation returns a status (SERIAL_STATUS_*); on failure it also leaves a text in the
// calling thread's serial error text (serial_lastError). Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/platform/serial.h"

// The serial statuses: the platform layer's (PLAT_SERIAL_*, passed through unchanged) and one of
// this layer's own. Values are fixed; callers and the device error texts quote them by number.
typedef unsigned long SerialStatus;

enum : SerialStatus {
    SERIAL_STATUS_OK = PLAT_SERIAL_OK,               // 0
    SERIAL_STATUS_NO_PORT = 1,                       // no port given (this layer only)
    SERIAL_STATUS_NOT_FOUND = PLAT_SERIAL_NOT_FOUND, // 2: no such device or path, or none given
    SERIAL_STATUS_DENIED = PLAT_SERIAL_DENIED,       // 3: access denied or in use (busy)
    SERIAL_STATUS_SYSTEM_ERROR = PLAT_SERIAL_SYSTEM_ERROR, // 4: other system error, or a write that
                                                           //    made no progress
    SERIAL_STATUS_NO_MEMORY = PLAT_SERIAL_NO_MEMORY,       // 5: out of memory
    SERIAL_STATUS_UNSUPPORTED = PLAT_SERIAL_UNSUPPORTED,   // 6: invalid argument or setting
    SERIAL_STATUS_UNAVAILABLE = PLAT_SERIAL_UNAVAILABLE,   // 17: setting not offered by the system
};
static_assert(SERIAL_STATUS_NOT_FOUND == 2 && SERIAL_STATUS_DENIED == 3 &&
                  SERIAL_STATUS_SYSTEM_ERROR == 4 && SERIAL_STATUS_NO_MEMORY == 5 &&
                  SERIAL_STATUS_UNSUPPORTED == 6 && SERIAL_STATUS_UNAVAILABLE == 17,
              "serial status values are quoted by number in device error texts");

#define SERIAL_PATH_SIZE 256 // path buffers, NUL included (paths of up to 255 characters)
#define SERIAL_DESCRIPTION_SIZE 128
#define SERIAL_ERROR_TEXT_SIZE 512

// Flow-control modes of serial_setFlowControl.
#define SERIAL_FLOW_NONE 0
#define SERIAL_FLOW_RTS_CTS 256

enum SerialParity { SERIAL_PARITY_NONE, SERIAL_PARITY_ODD, SERIAL_PARITY_EVEN };

struct SerialPort {
    PlatSerial *handle;          // the open device
    char path[SERIAL_PATH_SIZE]; // the path it was opened with (after the COM-name rule)
    uint32_t writeTotalMs;       // time limit of one serial_write in ms; 0: none
};

struct SerialDeviceInfo {
    char path[SERIAL_PATH_SIZE];
    char description[SERIAL_DESCRIPTION_SIZE]; // always "ThumbDV serial port"
};

// The calling thread's serial error text ("" when the last serial_open of this thread succeeded
// and nothing failed since). Valid until this thread's next serial call.
const char *serial_lastError();

// Copies the configured device path (CORVANE_DV_THUMBDV_SERIAL, else THUMBDV_SERIAL; unset or empty
// counts as absent) into path[0..size). false when none is configured or it does not fit.
bool serial_configuredPath(char *path, size_t size);

// The configured device list: one entry when a path is configured, else none. With devices nullptr
// only *count is set. SERIAL_STATUS_UNSUPPORTED when count is nullptr, when the array has no room
// for the entries, or when the configured path is longer than 255 characters.
SerialStatus serial_enumerate(uint32_t *count, SerialDeviceInfo *devices, uint32_t capacity);

// The name the device is opened by: "\\.\" + path for "COM" (any case) followed by digits only,
// anything else unchanged. SERIAL_STATUS_UNSUPPORTED ("ThumbDV serial path is too long") when the
// result would not fit in SERIAL_PATH_SIZE, SERIAL_STATUS_NOT_FOUND for a missing or empty path.
// Pure; used by serial_open.
SerialStatus serial_resolvePath(const char *path, char *resolved, size_t size);

// Opens the port exclusively (nullptr or "" path: the configured one). Clears the thread's error
// text first. *port is set only on success.
SerialStatus serial_open(const char *path, SerialPort **port);
// Closes the handle and frees the record, also when closing fails. SERIAL_STATUS_NO_PORT for
// no port.
SerialStatus serial_close(SerialPort *port);

// Sets the rate with binary mode, DTR on and 8-N-1, discards both queues, then applies
// serial_setTimeouts(port, 0, 0).
SerialStatus serial_setBaudRate(SerialPort *port, uint32_t rate);
// Only 8 data bits, no parity, 1 stop bit is accepted (the port is already set so by
// serial_setBaudRate); anything else is SERIAL_STATUS_UNSUPPORTED and leaves the port unchanged.
SerialStatus serial_setFraming(SerialPort *port, uint32_t dataBits, SerialParity parity,
                               uint32_t stopBits);
// readTotalMs 0: reads return at once with what is queued. writeTotalMs 0: no write time-out;
// otherwise each system write waits at most that long and serial_write gives up once that much
// time has passed since it started (so one serial_write takes at most about twice writeTotalMs).
SerialStatus serial_setTimeouts(SerialPort *port, uint32_t readTotalMs, uint32_t writeTotalMs);
// SERIAL_FLOW_NONE or SERIAL_FLOW_RTS_CTS; other modes are SERIAL_STATUS_UNSUPPORTED.
SerialStatus serial_setFlowControl(SerialPort *port, uint32_t mode);
// The USB adapter's latency timer. SERIAL_STATUS_UNAVAILABLE where the system does not offer it
// (always on Windows).
SerialStatus serial_setLatency(SerialPort *port, uint32_t milliseconds);

// One read call; returns at once with what is queued (after serial_setBaudRate).
SerialStatus serial_read(SerialPort *port, void *buffer, size_t count, size_t *bytesRead);
// Writes until all bytes are out; a call that writes nothing is SERIAL_STATUS_SYSTEM_ERROR, and so
// is running out of the port's write time-out ("The serial write timed out after %lu ms (%lu of %lu
// bytes)"). *bytesWritten (may be nullptr) gets the bytes written, also on failure.
SerialStatus serial_write(SerialPort *port, const void *data, size_t count, size_t *bytesWritten);
// Bytes queued for reading and for sending, and the error flags (each out may be nullptr).
SerialStatus serial_queueStatus(SerialPort *port, uint32_t *inQueue, uint32_t *outQueue,
                                uint32_t *errorFlags);
