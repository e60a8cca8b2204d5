// Test helper (both builds): a raw serial client for the emulator's port, so a test can prove the
// wire works without the service's serial layer: termios on the pty natively, the Win32 COM API
// under Wine.
//
//   EmuPort *port = emuPort_open(emuEnv_devicePath(), 460800);   // tests/support/emu_env.h
//   std::vector<uint8_t> reply;
//   ASSERT_TRUE(emuPort_exchange(port, request, length, &reply, 3000));
//   emuPort_close(port);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct EmuPort;

// Opens "COMn" (Windows) or a tty path (elsewhere) raw, 8-N-1, at this baud rate, no flow
// control. nullptr on failure; emuPort_lastError() then says why.
EmuPort *emuPort_open(const std::string &name, unsigned baud);
void emuPort_close(EmuPort *port);
const std::string &emuPort_lastError();
// Writes the request, then reads one packet (4 header bytes and the payload they announce).
bool emuPort_exchange(EmuPort *port, const uint8_t *request, size_t length,
                      std::vector<uint8_t> *reply, int timeoutMs);
