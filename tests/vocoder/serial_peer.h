// Test helper: the far end of a serial line. The code under test opens serialPeer_devicePath()
// with serial_open; the test writes and reads the other end through the peer. On POSIX the line is
// a pseudo-terminal made here (the peer holds the master side); on Windows it is a null-modem pair
// of COM ports made by com_pair.py before the test starts (CORVANE_TEST_SERIAL_DEVICE and
// CORVANE_TEST_SERIAL_PEER name them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SerialPeer;

// nullptr with *reason set when no line can be made here (the tests then skip).
SerialPeer *serialPeer_create(std::string *reason);
void serialPeer_destroy(SerialPeer *peer);
// What serial_open opens to reach the peer.
const char *serialPeer_devicePath(const SerialPeer *peer);
// Writes all bytes to the device side. false on failure.
bool serialPeer_write(SerialPeer *peer, const void *data, size_t length);
// Reads until `length` bytes arrived or timeoutMs passed; returns the count read.
size_t serialPeer_read(SerialPeer *peer, void *buffer, size_t length, uint32_t timeoutMs);
// Discards whatever the device side sent and the peer has not read.
void serialPeer_drain(SerialPeer *peer);
// Holds (or releases) the device side's output the way a dongle holding CTS low does: its writes
// are no longer taken. On POSIX the peer turns on software flow control on the pseudo-terminal and
// sends XOFF; reconfiguring the line (as opening the device does) ends the hold. Releasing only
// turns the flow control off again (no XON byte reaches the device). false where the line cannot
// do this (the COM pair of com_pair.py relays every byte).
bool serialPeer_holdDeviceOutput(SerialPeer *peer, bool hold);
