// Test helper: raw serial client, Win32 form (a COM port; under Wine mapped onto the pty).
#include "tests/support/emu_port.h"

#include <chrono>
#include <thread>
#include <windows.h>

// Opens a COM port, sets it to raw 8-N-1 and exchanges one request for one length-prefixed packet.
// The handle lives in a heap object from emuPort_open until emuPort_close. Reads return at once
// with whatever is queued, so readExactly supplies the waiting by polling against a deadline.
// Failures write their text to one file-wide string that success does not clear.
struct EmuPort {
    HANDLE handle;
};

namespace {

std::string lastError;

// The result is false in every case, so callers can write "call || fail(name)" and record the
// error within the condition.
bool fail(const char *call) {
    lastError =
        std::string(call) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
}

// Reads exactly count bytes, polling the queue, until the deadline.
bool readExactly(HANDLE handle, uint8_t *out, size_t count,
                 std::chrono::steady_clock::time_point deadline) {
    size_t have = 0;
    while (have < count) {
        DWORD got = 0;
        if (!ReadFile(handle, out + have, static_cast<DWORD>(count - have), &got, nullptr)) {
            return fail("ReadFile");
        }
        have += got;
        // The deadline is tested only after a short read, so bytes already queued are accepted
        // even when time is up. The 1 ms sleep keeps the polling from spinning.
        if (have < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                lastError = "timed out after " + std::to_string(have) + " bytes";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

} // namespace

EmuPort *emuPort_open(const std::string &name, unsigned baud) {
    // "COM20" becomes "\\.\COM20"; without the device prefix, CreateFile does not find ports above
    // COM9.
    std::string path = "\\\\.\\" + name;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("CreateFile");
        return nullptr;
    }
    DCB dcb{};
    // GetCommState needs the structure's size filled in beforehand.
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0}; // reads return at once with what is queued
    bool ok = (GetCommState(handle, &dcb) || fail("GetCommState"));
    if (ok) {
        dcb.BaudRate = baud;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        ok = SetCommState(handle, &dcb) || fail("SetCommState");
    }
    // Each step runs only if the earlier ones succeeded, so lastError names the first call that
    // failed.
    ok = ok && (SetCommTimeouts(handle, &timeouts) || fail("SetCommTimeouts"));
    // Drops bytes left from earlier use, which would otherwise be read as the start of the first
    // reply.
    ok = ok && (PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR) || fail("PurgeComm"));
    if (!ok) {
        CloseHandle(handle);
        return nullptr;
    }
    return new EmuPort{handle};
}

void emuPort_close(EmuPort *port) {
    if (port != nullptr) {
        CloseHandle(port->handle);
        delete port;
    }
}

const std::string &emuPort_lastError() {
    return lastError;
}

bool emuPort_exchange(EmuPort *port, const uint8_t *request, size_t length,
                      std::vector<uint8_t> *reply, int timeoutMs) {
    if (port == nullptr) {
        lastError = "no port";
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(port->handle, request, static_cast<DWORD>(length), &written, nullptr)) {
        return fail("WriteFile");
    }
    if (written != length) {
        lastError = "short write";
        return false;
    }
    // The clock starts after the write, and header and payload share this one deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    reply->assign(4, 0);
    if (!readExactly(port->handle, reply->data(), 4, deadline)) {
        return false;
    }
    // Bytes 1 and 2 hold the payload length, high byte first: 0x01 0x40 means 320, so the packet
    // is 324 bytes.
    size_t payload = static_cast<size_t>((*reply)[1]) << 8 | (*reply)[2];
    reply->resize(4 + payload);
    // data() is taken again because resize may have moved the buffer. A zero payload succeeds
    // without a read.
    return readExactly(port->handle, reply->data() + 4, payload, deadline);
}
