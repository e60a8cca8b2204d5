// Test helper: the far end of a serial line as the second COM port of a null-modem pair made by
// com_pair.py (CORVANE_TEST_SERIAL_DEVICE is the port under test, CORVANE_TEST_SERIAL_PEER ours).
#include "tests/vocoder/serial_peer.h"

#include <windows.h>

#include <cstdlib>
#include <string>

// Acts as the remote end of a serial line for the tests, using plain Win32 calls on one
// synchronous handle. Creation needs both environment variables and a partner port that opens;
// otherwise it returns null and puts the cause in the caller's string. The peer owns the handle
// and its copy of the device path until it is destroyed, so the path pointer handed out is valid
// only that long.
struct SerialPeer {
    HANDLE handle;
    std::string devicePath;
};

SerialPeer *serialPeer_create(std::string *reason) {
    const char *device = std::getenv("CORVANE_TEST_SERIAL_DEVICE");
    const char *peerName = std::getenv("CORVANE_TEST_SERIAL_PEER");
    if (device == nullptr || peerName == nullptr) {
        *reason = "CORVANE_TEST_SERIAL_DEVICE/PEER are not set (run through com_pair.py)";
        return nullptr;
    }
    std::string peerPath = std::string("\\\\.\\") + peerName;
    HANDLE handle = CreateFileA(peerPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = "CreateFile " + peerPath + " failed: " + std::to_string(GetLastError());
        return nullptr;
    }
    // Reads return at once with what is queued.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(handle, &timeouts);
    // Bytes still queued from an earlier test would otherwise be taken for this one's.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return new SerialPeer{handle, device};
}

void serialPeer_destroy(SerialPeer *peer) {
    if (peer != nullptr) {
        CloseHandle(peer->handle);
        delete peer;
    }
}

const char *serialPeer_devicePath(const SerialPeer *peer) {
    return peer->devicePath.c_str();
}

bool serialPeer_write(SerialPeer *peer, const void *data, size_t length) {
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(peer->handle, bytes, static_cast<DWORD>(length), &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

size_t serialPeer_read(SerialPeer *peer, void *buffer, size_t length, uint32_t timeoutMs) {
    char *bytes = static_cast<char *>(buffer);
    size_t got = 0;
    // Only the sleeps count as waiting, and arriving data does not restart the count. A timeout of
    // 0 still polls once, sleeps 10 ms and then stops.
    for (uint32_t waited = 0; got < length && waited <= timeoutMs;) {
        DWORD n = 0;
        if (!ReadFile(peer->handle, bytes + got, static_cast<DWORD>(length - got), &n, nullptr)) {
            break;
        }
        if (n == 0) {
            Sleep(10);
            waited += 10;
        }
        got += n;
    }
    return got;
}

bool serialPeer_holdDeviceOutput(SerialPeer *, bool) {
    return false;
}

void serialPeer_drain(SerialPeer *peer) {
    char scratch[512];
    DWORD n = 0;
    // Stops at the first empty read, so bytes still on their way are not caught.
    while (ReadFile(peer->handle, scratch, sizeof(scratch), &n, nullptr) && n > 0) {
    }
}
