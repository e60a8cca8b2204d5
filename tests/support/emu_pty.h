// Test helper (native build only): the client side of a pty served by thumbdv-emu, as raw
// termios, for tests that speak DV3000 packets to the emulator without the service's serial layer.
//
//   int fd = emuPty_open(emu.ptyPath(), 460800);
//   std::vector<uint8_t> reply;
//   ASSERT_TRUE(emuPty_exchange(fd, request, requestLength, &reply, 2000));
//   emuPty_close(fd);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Opens the tty raw, 8-N-1, at this baud rate; returns the descriptor or -1.
int emuPty_open(const std::string &path, unsigned baud);
bool emuPty_setBaud(int fd, unsigned baud);
void emuPty_close(int fd);
// Discards whatever is queued for reading.
void emuPty_discardInput(int fd);

bool emuPty_write(int fd, const uint8_t *bytes, size_t length);
// Reads one packet: 4 header bytes and the payload length they give, whatever the start byte
// (so a bad start byte can be checked). False when it is not complete within timeoutMs.
bool emuPty_readPacket(int fd, std::vector<uint8_t> *packet, int timeoutMs);
// Writes a request and reads one packet.
bool emuPty_exchange(int fd, const uint8_t *request, size_t length, std::vector<uint8_t> *reply,
                     int timeoutMs);
