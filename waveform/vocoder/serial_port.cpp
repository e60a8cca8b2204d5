// Serial port access for the ThumbDV: the service's serial API over the platform serial layer.
#include "waveform/vocoder/serial_port.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"

namespace {

// One buffer per thread, so threads working on the same port at once do not overwrite each other's
// text. The platform calls write into it directly, so its size must cover the longest text they
// produce.
thread_local char serialErrorText[SERIAL_ERROR_TEXT_SIZE];

const char DEVICE_NAMESPACE[] = "\\\\.\\";
const size_t DEVICE_NAMESPACE_LENGTH = sizeof(DEVICE_NAMESPACE) - 1;
const char DEVICE_DESCRIPTION[] = "ThumbDV serial port";

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
SerialStatus fail(SerialStatus status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Returns the status it was given, so callers can record the text and leave in one statement.
// Longer texts are cut to fit the buffer.
SerialStatus fail(SerialStatus status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(serialErrorText, sizeof(serialErrorText), format, args);
    va_end(args);
    return status;
}

SerialStatus noPort() {
    return fail(SERIAL_STATUS_NO_PORT, "No serial port was given");
}

// "COM" in any case followed by one or more digits and nothing else.
bool isComName(const char *path) {
    // Setting bit 0x20 turns ASCII capitals into small letters. A NUL becomes a space, which
    // matches none of the letters, so the chain stops at the end of a short path and reads nothing
    // beyond it.
    if ((path[0] | 0x20) != 'c' || (path[1] | 0x20) != 'o' || (path[2] | 0x20) != 'm') {
        return false;
    }
    const char *digits = path + 3;
    // Without this test the loop below would accept a bare "COM".
    if (*digits == '\0') {
        return false;
    }
    for (; *digits != '\0'; ++digits) {
        if (*digits < '0' || *digits > '9') {
            return false;
        }
    }
    return true;
}

// The configured path into path[0..size): SERIAL_STATUS_OK, SERIAL_STATUS_NOT_FOUND when none is
// configured (no text), SERIAL_STATUS_UNSUPPORTED when it does not fit.
SerialStatus readConfigured(char *path, size_t size) {
    std::string value;
    if (!plat_envGet("CORVANE_DV_THUMBDV_SERIAL", value) && !plat_envGet("THUMBDV_SERIAL", value)) {
        return SERIAL_STATUS_NOT_FOUND;
    }
    // Equality is refused too, because the NUL needs a place: 255 characters fit a 256-byte
    // buffer, 256 do not.
    if (value.size() >= size) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "ThumbDV serial path is too long");
    }
    std::memcpy(path, value.c_str(), value.size() + 1);
    return SERIAL_STATUS_OK;
}

} // namespace

// Returns the live buffer, which later failures on this thread overwrite in place; copy the text
// to keep it.
const char *serial_lastError() {
    return serialErrorText;
}

bool serial_configuredPath(char *path, size_t size) {
    if (path == nullptr || size == 0) {
        return false;
    }
    // Gives the caller a valid empty string when no path is found or it does not fit.
    path[0] = '\0';
    return readConfigured(path, size) == SERIAL_STATUS_OK;
}

// Reports the configuration and does not probe hardware, so a listed device may still fail to
// open. *count becomes 1 only at the end, so each failure after the null check leaves it at 0.
SerialStatus serial_enumerate(uint32_t *count, SerialDeviceInfo *devices, uint32_t capacity) {
    if (count == nullptr) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "No device count was given");
    }
    *count = 0;
    char path[SERIAL_PATH_SIZE];
    SerialStatus status = readConfigured(path, sizeof(path));
    // No configured device is a normal answer: an empty list, not an error.
    if (status == SERIAL_STATUS_NOT_FOUND) {
        return SERIAL_STATUS_OK;
    }
    if (status != SERIAL_STATUS_OK) {
        return status;
    }
    if (devices != nullptr) {
        if (capacity < 1) {
            return fail(SERIAL_STATUS_UNSUPPORTED, "The serial device array has no room");
        }
        std::memset(&devices[0], 0, sizeof(devices[0]));
        std::memcpy(devices[0].path, path, sizeof(path));
        std::memcpy(devices[0].description, DEVICE_DESCRIPTION, sizeof(DEVICE_DESCRIPTION));
    }
    *count = 1;
    return SERIAL_STATUS_OK;
}

// Leaves resolved untouched on failure, since the checks all come before the first write.
SerialStatus serial_resolvePath(const char *path, char *resolved, size_t size) {
    if (path == nullptr || path[0] == '\0') {
        return fail(SERIAL_STATUS_NOT_FOUND, "No ThumbDV serial path was supplied");
    }
    size_t length = std::strlen(path);
    // Windows opens ports from COM10 upward only through the device namespace, so every COM name
    // gets the prefix. A path such as /dev/ttyUSB0 or COM1: is passed on as it is.
    bool addPrefix =
        std::strncmp(path, DEVICE_NAMESPACE, DEVICE_NAMESPACE_LENGTH) != 0 && isComName(path);
    // "COM12" needs 5 + 4 + 1 = 10 bytes.
    size_t needed = length + (addPrefix ? DEVICE_NAMESPACE_LENGTH : 0) + 1;
    // SERIAL_PATH_SIZE applies even when the caller's buffer is larger, because serial_open stores
    // the result in a SerialPort path of that size.
    if (resolved == nullptr || needed > size || needed > SERIAL_PATH_SIZE) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "ThumbDV serial path is too long");
    }
    resolved[0] = '\0';
    if (addPrefix) {
        std::memcpy(resolved, DEVICE_NAMESPACE, DEVICE_NAMESPACE_LENGTH);
    }
    std::memcpy(resolved + (addPrefix ? DEVICE_NAMESPACE_LENGTH : 0), path, length + 1);
    return SERIAL_STATUS_OK;
}

// Chooses the path, resolves it, opens the device and allocates the record last, so each failure
// has at most the handle to undo. The rate and time-outs are left to serial_setBaudRate and
// serial_setTimeouts.
SerialStatus serial_open(const char *path, SerialPort **port) {
    serialErrorText[0] = '\0';
    if (port == nullptr) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "No place for the serial port was given");
    }
    char configured[SERIAL_PATH_SIZE];
    if (path == nullptr || path[0] == '\0') {
        SerialStatus status = readConfigured(configured, sizeof(configured));
        // Only a path that is too long ends here. When none is configured, path becomes null and
        // serial_resolvePath supplies the status and the text.
        if (status == SERIAL_STATUS_UNSUPPORTED) {
            return status;
        }
        path = status == SERIAL_STATUS_OK ? configured : nullptr;
    }
    char resolved[SERIAL_PATH_SIZE];
    SerialStatus status = serial_resolvePath(path, resolved, sizeof(resolved));
    if (status != SERIAL_STATUS_OK) {
        return status;
    }
    PlatSerial *handle = nullptr;
    status = plat_serialOpen(resolved, &handle, serialErrorText);
    if (status != SERIAL_STATUS_OK) {
        return status;
    }
    SerialPort *record = new (std::nothrow) SerialPort;
    if (record == nullptr) {
        // No record owns the handle yet, so it must be closed here or it would leak. The text from
        // closing is dropped, as the caller is told about the memory failure.
        char ignored[PLAT_SERIAL_ERROR_SIZE];
        plat_serialClose(handle, ignored);
        return fail(SERIAL_STATUS_NO_MEMORY, "Unable to allocate a serial handle");
    }
    record->handle = handle;
    std::memcpy(record->path, resolved, sizeof(resolved));
    // Zero means serial_write has no overall limit until serial_setTimeouts sets one.
    record->writeTotalMs = 0;
    *port = record;
    return SERIAL_STATUS_OK;
}

// The record is gone whatever the status, so a failed close must not be repeated with the same
// pointer.
SerialStatus serial_close(SerialPort *port) {
    if (port == nullptr) {
        return noPort();
    }
    SerialStatus status = plat_serialClose(port->handle, serialErrorText);
    delete port;
    return status;
}

SerialStatus serial_setBaudRate(SerialPort *port, uint32_t rate) {
    if (port == nullptr) {
        return noPort();
    }
    SerialStatus status = plat_serialSetLine(port->handle, rate, serialErrorText);
    if (status != SERIAL_STATUS_OK) {
        return status;
    }
    // This resets the time-outs, so a caller that wants a write limit has to call
    // serial_setTimeouts after setting the rate.
    return serial_setTimeouts(port, 0, 0);
}

// Checks the request without touching the device.
SerialStatus serial_setFraming(SerialPort *port, uint32_t dataBits, SerialParity parity,
                               uint32_t stopBits) {
    if (port == nullptr) {
        return noPort();
    }
    if (dataBits != 8 || parity != SERIAL_PARITY_NONE || stopBits != 1) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "Only 8-N-1 serial framing is supported");
    }
    return SERIAL_STATUS_OK;
}

SerialStatus serial_setTimeouts(SerialPort *port, uint32_t readTotalMs, uint32_t writeTotalMs) {
    if (port == nullptr) {
        return noPort();
    }
    SerialStatus status =
        plat_serialSetTimeouts(port->handle, readTotalMs, writeTotalMs, serialErrorText);
    // Stored only once the platform has accepted it, so the limit that serial_write applies
    // matches the one set on the port.
    if (status == SERIAL_STATUS_OK) {
        port->writeTotalMs = writeTotalMs;
    }
    return status;
}

SerialStatus serial_setFlowControl(SerialPort *port, uint32_t mode) {
    if (port == nullptr) {
        return noPort();
    }
    if (mode != SERIAL_FLOW_NONE && mode != SERIAL_FLOW_RTS_CTS) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "Unsupported serial flow-control mode");
    }
    return plat_serialSetFlowControl(port->handle, mode == SERIAL_FLOW_RTS_CTS, serialErrorText);
}

SerialStatus serial_setLatency(SerialPort *port, uint32_t milliseconds) {
    if (port == nullptr) {
        return noPort();
    }
    return plat_serialSetLatency(port->handle, milliseconds, serialErrorText);
}

SerialStatus serial_read(SerialPort *port, void *buffer, size_t count, size_t *bytesRead) {
    // Cleared before the checks, so a caller that ignores the status does not see a stale count
    // after a refused call.
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (port == nullptr) {
        return noPort();
    }
    // A null buffer is allowed for a count of 0, but bytesRead is required, unlike bytesWritten in
    // serial_write.
    if ((buffer == nullptr && count > 0) || bytesRead == nullptr) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "No read buffer was given");
    }
    return plat_serialRead(port->handle, buffer, count, bytesRead, serialErrorText);
}

// A system write may take only part of the data, so this loops, moving on by what was accepted,
// until everything is out or a step fails. A count of 0 makes no system call and succeeds.
SerialStatus serial_write(SerialPort *port, const void *data, size_t count, size_t *bytesWritten) {
    size_t total = 0;
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    if (port == nullptr) {
        return noPort();
    }
    if (data == nullptr && count > 0) {
        return fail(SERIAL_STATUS_UNSUPPORTED, "No data to write was given");
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    SerialStatus status = SERIAL_STATUS_OK;
    const uint64_t startNs = plat_monotonicNs();
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, which does not fit 32 bits.
    const uint64_t limitNs = static_cast<uint64_t>(port->writeTotalMs) * 1000000u;
    while (total < count) {
        // The total > 0 condition lets the first system write run whatever the clock says. The
        // limit is tested between writes, so one that starts just before it can still use its own
        // full time-out: with 100 ms, a write begun at 99 ms may end near 199 ms.
        if (limitNs != 0 && total > 0 && plat_monotonicNs() - startNs >= limitNs) {
            // Each system write is bounded by the port's time-out; the whole packet is too.
            status = fail(SERIAL_STATUS_SYSTEM_ERROR,
                          "The serial write timed out after %lu ms (%lu of %lu bytes)",
                          static_cast<unsigned long>(port->writeTotalMs),
                          static_cast<unsigned long>(total), static_cast<unsigned long>(count));
            break;
        }
        size_t written = 0;
        status =
            plat_serialWrite(port->handle, bytes + total, count - total, &written, serialErrorText);
        if (status != SERIAL_STATUS_OK) {
            break;
        }
        if (written == 0) {
            // The platform layer reports a call that wrote nothing itself; never spin on one.
            status = fail(SERIAL_STATUS_SYSTEM_ERROR, "The serial write made no progress");
            break;
        }
        total += written;
    }
    // Each way out of the loop comes through here, so after a failure the caller learns how much
    // of the packet has already gone out.
    if (bytesWritten != nullptr) {
        *bytesWritten = total;
    }
    return status;
}

SerialStatus serial_queueStatus(SerialPort *port, uint32_t *inQueue, uint32_t *outQueue,
                                uint32_t *errorFlags) {
    if (port == nullptr) {
        return noPort();
    }
    // The platform call gets locals because each of the caller's pointers may be null. They are
    // copied out on failure too, so check the status before using the numbers.
    uint32_t in = 0;
    uint32_t out = 0;
    uint32_t flags = 0;
    SerialStatus status = plat_serialQueueStatus(port->handle, &in, &out, &flags, serialErrorText);
    if (inQueue != nullptr) {
        *inQueue = in;
    }
    if (outQueue != nullptr) {
        *outQueue = out;
    }
    if (errorFlags != nullptr) {
        *errorFlags = flags;
    }
    return status;
}
