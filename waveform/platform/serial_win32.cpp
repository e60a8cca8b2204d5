// Serial ports on Windows: a COM port opened exclusively through the COM-port API.
//
// Reads never block: the read interval time-out is MAXDWORD with zero totals, which makes ReadFile
// return at once with what is queued.
#include "waveform/platform/serial.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

struct PlatSerial {
    HANDLE handle;
};

namespace {

unsigned long statusOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PLAT_SERIAL_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PLAT_SERIAL_DENIED;
    default:
        return PLAT_SERIAL_SYSTEM_ERROR;
    }
}

// Describes the failed call with the system's message for `code` and returns its status.
unsigned long failCall(const char *call, DWORD code, char *error) {
    char message[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, message, sizeof(message), nullptr);
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n')) {
        message[--length] = '\0';
    }
    std::snprintf(error, PLAT_SERIAL_ERROR_SIZE, "%s failed (Windows error %lu: %s)", call,
                  static_cast<unsigned long>(code), length > 0 ? message : "unknown error");
    return statusOf(code);
}

unsigned long failText(unsigned long status, const char *text, char *error) {
    std::snprintf(error, PLAT_SERIAL_ERROR_SIZE, "%s", text);
    return status;
}

bool readState(HANDLE handle, DCB *state) {
    std::memset(state, 0, sizeof(*state));
    state->DCBlength = sizeof(*state);
    return GetCommState(handle, state) != FALSE;
}

} // namespace

unsigned long plat_serialOpen(const char *path, PlatSerial **port, char *error) {
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return failCall("CreateFile", GetLastError(), error);
    }
    PlatSerial *record = new (std::nothrow) PlatSerial{handle};
    if (record == nullptr) {
        CloseHandle(handle);
        return failText(PLAT_SERIAL_NO_MEMORY, "Unable to allocate a serial handle", error);
    }
    *port = record;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialClose(PlatSerial *port, char *error) {
    BOOL closed = CloseHandle(port->handle);
    DWORD code = GetLastError();
    delete port;
    return closed ? PLAT_SERIAL_OK : failCall("CloseHandle", code, error);
}

unsigned long plat_serialSetLine(PlatSerial *port, uint32_t baudRate, char *error) {
    DCB current;
    if (!readState(port->handle, &current)) {
        return failCall("GetCommState", GetLastError(), error);
    }
    // A whole new state: nothing the port's last user set survives (XON/XOFF would swallow 0x11
    // and 0x13 inside packets, DSR flow or abort-on-error would stall the line). Raw 8-N-1 with
    // DTR on, as the POSIX side's cfmakeraw line. Two things carry over, as there: the RTS/CTS
    // handshake, which plat_serialSetFlowControl owns (one switch, as the POSIX CRTSCTS flag: on
    // when CTS paces our output; the RTS level is kept when it is off), and the driver's
    // receive-buffer limits for that handshake, which say nothing about the data.
    const bool rtsCts = current.fOutxCtsFlow != 0;
    DWORD rtsControl = RTS_CONTROL_DISABLE;
    if (rtsCts) {
        rtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (current.fRtsControl == RTS_CONTROL_ENABLE) {
        rtsControl = RTS_CONTROL_ENABLE;
    }
    DCB state;
    std::memset(&state, 0, sizeof(state));
    state.DCBlength = sizeof(state);
    state.BaudRate = baudRate;
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fDsrSensitivity = FALSE;
    state.fTXContinueOnXoff = TRUE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fErrorChar = FALSE;
    state.fNull = FALSE;
    state.fRtsControl = rtsControl;
    state.fAbortOnError = FALSE;
    state.XonLim = current.XonLim;
    state.XoffLim = current.XoffLim;
    state.ByteSize = 8;
    state.Parity = NOPARITY;
    state.StopBits = ONESTOPBIT;
    state.XonChar = 0x11; // unused with XON/XOFF off, but the system refuses XonChar == XoffChar
    state.XoffChar = 0x13;
    state.ErrorChar = 0;
    state.EofChar = 0;
    state.EvtChar = 0;
    if (!SetCommState(port->handle, &state)) {
        return failCall("SetCommState", GetLastError(), error);
    }
    if (!PurgeComm(port->handle, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        return failCall("PurgeComm", GetLastError(), error);
    }
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetTimeouts(PlatSerial *port, uint32_t readTotalMs, uint32_t writeTotalMs,
                                     char *error) {
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof(timeouts));
    timeouts.ReadIntervalTimeout = readTotalMs == 0 ? MAXDWORD : readTotalMs;
    timeouts.ReadTotalTimeoutConstant = readTotalMs;
    timeouts.WriteTotalTimeoutConstant = writeTotalMs;
    if (!SetCommTimeouts(port->handle, &timeouts)) {
        return failCall("SetCommTimeouts", GetLastError(), error);
    }
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetFlowControl(PlatSerial *port, bool rtsCts, char *error) {
    DCB state;
    if (!readState(port->handle, &state)) {
        return failCall("GetCommState", GetLastError(), error);
    }
    state.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
    state.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    if (!SetCommState(port->handle, &state)) {
        return failCall("SetCommState", GetLastError(), error);
    }
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialSetLatency(PlatSerial *, uint32_t, char *error) {
    return failText(PLAT_SERIAL_UNAVAILABLE,
                    "FTDI latency timer is unavailable through the Windows COM-port API", error);
}

unsigned long plat_serialRead(PlatSerial *port, void *buffer, size_t count, size_t *bytesRead,
                              char *error) {
    *bytesRead = 0;
    DWORD wanted = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(port->handle, buffer, wanted, &got, nullptr)) {
        return failCall("ReadFile", GetLastError(), error);
    }
    *bytesRead = got;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialWrite(PlatSerial *port, const void *data, size_t count,
                               size_t *bytesWritten, char *error) {
    *bytesWritten = 0;
    if (count == 0) {
        return PLAT_SERIAL_OK;
    }
    DWORD wanted = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(port->handle, data, wanted, &written, nullptr)) {
        return failCall("WriteFile", GetLastError(), error);
    }
    if (written == 0) {
        return failText(PLAT_SERIAL_SYSTEM_ERROR, "WriteFile completed without writing data",
                        error);
    }
    *bytesWritten = written;
    return PLAT_SERIAL_OK;
}

unsigned long plat_serialQueueStatus(PlatSerial *port, uint32_t *inQueue, uint32_t *outQueue,
                                     uint32_t *errorFlags, char *error) {
    DWORD errors = 0;
    COMSTAT state;
    std::memset(&state, 0, sizeof(state));
    if (!ClearCommError(port->handle, &errors, &state)) {
        return failCall("ClearCommError", GetLastError(), error);
    }
    *inQueue = state.cbInQue;
    *outQueue = state.cbOutQue;
    *errorFlags = errors;
    return PLAT_SERIAL_OK;
}
