// Finding, opening, configuring and initialising the ThumbDV.
#include "waveform/vocoder/thumbdv_connect.h"

#include <atomic>

#include "waveform/common/log.h"
#include "waveform/vocoder/thumbdv_protocol.h"

namespace {

// The two speeds are tried in this order, and each is tied to a flow control mode in
// thumbDV_openDevice: the fast one with RTS/CTS, the slow one with none.
constexpr uint32_t FAST_BAUD = 460800;
constexpr uint32_t SLOW_BAUD = 230400;
constexpr uint32_t LATENCY_MS = 5;

// Atomic because connection attempts run on different threads. The exchange in
// thumbDV_configurePort lets one caller print the notice, so reconnecting does not repeat it.
std::atomic<bool> g_latencyNoticePrinted{false};

// Takes the address of the caller's pointer so that it is null afterwards; thumbDV_openDevice and
// thumbDV_connectOnce rely on this. A null port is accepted, and the close status is dropped
// because the attempt has already failed.
void closeQuietly(SerialPort **port) {
    if (*port)
        serial_close(*port);
    *port = nullptr;
}

// Opens the path; on failure prints the open error and records `what` ("open" or "reopen").
SerialPort *openPort(const char *path, const char *what) {
    SerialPort *port = nullptr;
    SerialStatus status = serial_open(path, &port);
    if (status == SERIAL_STATUS_OK)
        return port;
    // The same status and reason as the recorded text, so the failure reads the same everywhere.
    if (path && *path)
        logPrintf("Error opening device %s (status %lu): %s\n", path, status, serial_lastError());
    else
        logPrintf("Error opening device (status %lu): %s\n", status, serial_lastError());
    thumbDV_recordError("Unable to %s ThumbDV device %s (status %lu): %s", what, path ? path : "",
                        status, serial_lastError());
    return nullptr;
}

} // namespace

// Stops at the first step that fails, records which one it was and returns its status. The port
// stays open on failure, so closing it is the caller's job.
SerialStatus thumbDV_configurePort(SerialPort *port, uint32_t baudRate, uint32_t flowControl) {
    SerialStatus status = serial_setBaudRate(port, baudRate);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to set ThumbDV baud rate %lu (status %lu): %s",
                            static_cast<unsigned long>(baudRate), status, serial_lastError());
        return status;
    }
    status = serial_setFraming(port, 8, SERIAL_PARITY_NONE, 1);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to configure ThumbDV framing (status %lu): %s", status,
                            serial_lastError());
        return status;
    }
    // Zero makes reads return at once, while the write limit keeps a dongle that stops accepting
    // data from blocking the sending thread indefinitely.
    status = serial_setTimeouts(port, 0, THUMBDV_WRITE_TIMEOUT_MS);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to configure ThumbDV timeouts (status %lu): %s", status,
                            serial_lastError());
        return status;
    }
    status = serial_setFlowControl(port, flowControl);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to configure ThumbDV flow control (status %lu): %s", status,
                            serial_lastError());
        return status;
    }
    status = serial_setLatency(port, LATENCY_MS);
    // A missing latency timer is not a failure: the port counts as configured without it. Any
    // other bad status here still fails the attempt.
    if (status == SERIAL_STATUS_UNAVAILABLE) {
        if (!g_latencyNoticePrinted.exchange(true))
            logPrintf("ThumbDV: the OS serial API does not expose the FTDI latency timer; "
                      "continuing.\n");
        return SERIAL_STATUS_OK;
    }
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to configure ThumbDV latency (status %lu): %s", status,
                            serial_lastError());
        return status;
    }
    return SERIAL_STATUS_OK;
}

// Returns an open, identified port that the caller must close, or nullptr with nothing left open.
SerialPort *thumbDV_openDevice(const char *path) {
    logPrintf("Trying to open serial port %s \n", path ? path : "");
    SerialPort *port = openPort(path, "open");
    if (!port)
        return nullptr;
    if (thumbDV_configurePort(port, FAST_BAUD, SERIAL_FLOW_RTS_CTS) != SERIAL_STATUS_OK) {
        // A failed configuration and a silent chip both fall through to the slow attempt; only the
        // log line differs.
        logPrintf("Could not configure ThumbDV at 460800 Baud. Trying 230400\n");
    } else if (thumbDV_resynchronize(port) == SERIAL_STATUS_OK &&
               thumbDV_resetAndIdentify(port) == 0) {
        return port;
    } else {
        logPrintf("Could not detect ThumbDV at 460800 Baud. Trying 230400\n");
    }
    // The first handle is given up before the same path is opened again, so the slow attempt
    // starts on a new port with none of the fast settings.
    closeQuietly(&port);

    port = openPort(path, "reopen");
    if (!port)
        return nullptr;
    if (thumbDV_configurePort(port, SLOW_BAUD, SERIAL_FLOW_NONE) != SERIAL_STATUS_OK) {
        logPrintf("Could not configure ThumbDV at 230400 Baud\n");
        closeQuietly(&port);
    } else if (thumbDV_resynchronize(port) != SERIAL_STATUS_OK ||
               thumbDV_resetAndIdentify(port) != 0) {
        logPrintf("Could not detect ThumbDV at 230400 Baud\n");
        closeQuietly(&port);
    }
    // After either failure above closeQuietly has cleared the pointer, so this returns nullptr;
    // otherwise it is the port that answered at 230400.
    return port;
}

// Enumerates twice: first with no array to learn the count, then to fill the entries. The first
// device that answers wins, and later entries are not opened.
SerialPort *thumbDV_findDevices() {
    uint32_t count = 0;
    SerialStatus status = serial_enumerate(&count, nullptr, 0);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to enumerate ThumbDV serial devices (status %lu): %s", status,
                            serial_lastError());
        return nullptr;
    }
    // An empty list can come with an OK status, so it needs its own check and error text.
    if (count == 0) {
        thumbDV_recordError("The configured ThumbDV serial device was not found");
        return nullptr;
    }
    // The configured list has one entry; a fixed array keeps the read bounded.
    SerialDeviceInfo devices[4];
    // Limits the request to the array: a count of 1 asks for 1 entry, a count of 6 for 4.
    uint32_t capacity = count < 4 ? count : 4;
    count = capacity;
    status = serial_enumerate(&count, devices, capacity);
    if (status != SERIAL_STATUS_OK) {
        thumbDV_recordError("Unable to read ThumbDV serial device information (status %lu): %s",
                            status, serial_lastError());
        return nullptr;
    }
    // The second call may change count, so the index is also checked against capacity; a larger
    // count cannot lead past the entries asked for.
    for (uint32_t i = 0; i < count && i < capacity; i++) {
        SerialPort *port = thumbDV_openDevice(devices[i].path);
        if (port)
            return port;
    }
    return nullptr;
}

// Unlike thumbDV_probe, which stops after identification, this also initialises the chip. On
// success the open port passes to the caller.
SerialPort *thumbDV_connectOnce() {
    SerialPort *port = thumbDV_findDevices();
    if (port && thumbDV_initialize(port))
        return port;
    // Reached with nullptr when no device answered, or with an open port whose initialisation
    // failed; closing the latter lets the next attempt open the device again.
    closeQuietly(&port);
    return nullptr;
}
