// Platform layer: serial ports (Windows COM ports, POSIX ttys), the operating-system half of the
// vocoder's serial port layer (waveform/vocoder/serial_port.h builds the service's API on it).
// One header, a Win32 and a POSIX implementation chosen at build time. A port is used by one
// thread per call; reads, writes and queue queries may run on different threads on one port.
// Every function returns 0 on success or a serial status (PLAT_SERIAL_*), and on failure writes a
// readable text naming the failing system call into `error` (PLAT_SERIAL_ERROR_SIZE bytes), e.g.
// "CreateFile failed (Windows error 2: The system cannot find the file specified.)" or
// "open failed (errno 2: No such file or directory)". Nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>

#define PLAT_SERIAL_ERROR_SIZE 512

// Serial statuses produced here. The vocoder's serial layer (SerialStatus, serial_port.h) uses the
// same values under its own names and adds SERIAL_STATUS_NO_PORT (1) for a missing port, so 1 is
// never produced here.
enum : unsigned long {
    PLAT_SERIAL_OK = 0,
    PLAT_SERIAL_NOT_FOUND = 2,    // no such device or path (Windows 2, 3; ENOENT, ENOTDIR, ...)
    PLAT_SERIAL_DENIED = 3,       // access denied or in use (Windows 5, 32; EACCES, EPERM, EBUSY)
    PLAT_SERIAL_SYSTEM_ERROR = 4, // any other system error
    PLAT_SERIAL_NO_MEMORY = 5,    // out of memory
    PLAT_SERIAL_UNSUPPORTED = 6,  // invalid argument or unsupported setting
    PLAT_SERIAL_UNAVAILABLE = 17, // the setting is not available through this interface
};

struct PlatSerial; // opaque: the open device

// Opens an existing device for reading and writing, exclusively (not shared). The path is used as
// given (the COM-name rule is applied by the caller).
unsigned long plat_serialOpen(const char *path, PlatSerial **port, char *error);
// Closes the device and frees it, also when closing fails.
unsigned long plat_serialClose(PlatSerial *port, char *error);
// Writes a whole raw line: the baud rate, 8 data bits, no parity, one stop bit, binary, DTR on, no
// XON/XOFF or DSR/DTR flow control, nothing that drops or changes bytes; the RTS/CTS handshake
// stays as plat_serialSetFlowControl left it. Then discards both queues.
unsigned long plat_serialSetLine(PlatSerial *port, uint32_t baudRate, char *error);
// Read time-out: 0 means reads return at once with what is queued; otherwise a read waits at most
// readTotalMs. Write time-out: 0 waits as long as the device needs.
unsigned long plat_serialSetTimeouts(PlatSerial *port, uint32_t readTotalMs, uint32_t writeTotalMs,
                                     char *error);
// rtsCts: CTS output flow control with RTS handshaking; otherwise neither, and RTS off.
unsigned long plat_serialSetFlowControl(PlatSerial *port, bool rtsCts, char *error);
// Sets the USB adapter's latency timer where the system exposes it; PLAT_SERIAL_UNAVAILABLE when
// not.
unsigned long plat_serialSetLatency(PlatSerial *port, uint32_t milliseconds, char *error);
// One read call of at most `count` bytes; *bytesRead gets what arrived.
unsigned long plat_serialRead(PlatSerial *port, void *buffer, size_t count, size_t *bytesRead,
                              char *error);
// One write call of at most `count` bytes; *bytesWritten gets what was accepted.
unsigned long plat_serialWrite(PlatSerial *port, const void *data, size_t count,
                               size_t *bytesWritten, char *error);
// One query of the error and queue state (clears the device's error state where it has one).
// Error flags are the system's own (Windows CE_* bits; 0 on POSIX).
unsigned long plat_serialQueueStatus(PlatSerial *port, uint32_t *inQueue, uint32_t *outQueue,
                                     uint32_t *errorFlags, char *error);
