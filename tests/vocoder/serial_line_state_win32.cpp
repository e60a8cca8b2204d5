// Test helper: a COM port's line settings through its DCB.
#include "tests/vocoder/serial_line_state.h"

#include <windows.h>

#include <cstring>

namespace {

HANDLE openPort(const char *path, std::string *error) {
    std::string name = path;
    // Ports from COM10 up can be opened only through the device prefix, so a bare "COM12" gets it;
    // a name that already has it is left alone.
    if (name.rfind("\\\\.\\", 0) != 0) {
        name = "\\\\.\\" + name;
    }
    // Share mode 0 asks for exclusive use, so this fails while the port is open elsewhere, and the
    // port cannot be opened again until the handle is closed.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "CreateFile " + name + ": Windows error " + std::to_string(GetLastError());
    }
    return handle;
}

bool readDcb(HANDLE handle, DCB *dcb, std::string *error) {
    std::memset(dcb, 0, sizeof(*dcb));
    // GetCommState expects the structure's size to be filled in before the call.
    dcb->DCBlength = sizeof(*dcb);
    if (!GetCommState(handle, dcb)) {
        *error = "GetCommState: Windows error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

} // namespace

bool serialLineState_spoil(const char *path, bool rtsCts, std::string *error) {
    HANDLE handle = openPort(path, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DCB dcb;
    // Starting from the current settings keeps valid values in the fields that are not changed
    // below.
    bool ok = readDcb(handle, &dcb, error);
    if (ok) {
        dcb.BaudRate = 9600;
        // fParity turns checking on, while Parity selects the scheme; the two are separate
        // settings.
        dcb.fParity = TRUE;
        dcb.Parity = EVENPARITY;
        dcb.ByteSize = 7;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.fOutxDsrFlow = TRUE;
        dcb.fDsrSensitivity = TRUE;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fNull = TRUE;
        dcb.fErrorChar = TRUE;
        dcb.ErrorChar = '?';
        dcb.fAbortOnError = TRUE;
        // The handshake has two halves: CTS gates our output and RTS paces the device. Without it,
        // RTS is simply held on.
        dcb.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
        dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ok = SetCommState(handle, &dcb) != FALSE;
        if (!ok) {
            *error = "SetCommState: Windows error " + std::to_string(GetLastError());
        }
    }
    CloseHandle(handle);
    return ok;
}

bool serialLineState_read(const char *path, SerialLineState *state, std::string *error) {
    HANDLE handle = openPort(path, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DCB d;
    bool ok = readDcb(handle, &d, error);
    // Closing before the result is looked at covers both outcomes; readDcb has already stored its
    // error text by then.
    CloseHandle(handle);
    if (!ok) {
        return false;
    }
    static const char PARITIES[] = {'N', 'O', 'E', 'M', 'S'};
    *state = SerialLineState{};
    state->baud = d.BaudRate;
    state->dataBits = d.ByteSize;
    // DCB numbers the parities from 0 in the order of this table, so EVENPARITY, which is 2, gives
    // 'E'. A value of 5 or more gives '?' instead of reading past the end.
    state->parity = d.Parity < sizeof(PARITIES) ? PARITIES[d.Parity] : '?';
    // Whatever is neither one nor two stop bits is reported as 15, one and a half.
    state->stopBits = d.StopBits == ONESTOPBIT ? 1 : d.StopBits == TWOSTOPBITS ? 2 : 15;
    state->xonXoffOut = d.fOutX != 0;
    state->xonXoffIn = d.fInX != 0;
    // CTS pacing our output stands for the handshake: Wine reports RTS handshaking as plain "RTS
    // on" (the tty has one flag for both).
    state->rtsCts = d.fOutxCtsFlow != 0;
    // One of the three settings is enough, since each ties the data flow or the DTR line to the
    // handshake.
    state->dsrDtrFlow =
        d.fOutxDsrFlow != 0 || d.fDsrSensitivity != 0 || d.fDtrControl == DTR_CONTROL_HANDSHAKE;
    // fBinary counts the other way round from its neighbours: the line is altered when it is off.
    state->dropsOrAlters = d.fBinary == 0 || d.fParity != 0 || d.fNull != 0 || d.fErrorChar != 0;
    state->abortOnError = d.fAbortOnError != 0;
    return true;
}
