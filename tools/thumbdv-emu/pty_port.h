// The emulator's serial port: a pseudo-terminal whose slave side the service opens as its device.
// Owns the master, a slave descriptor of its own (so the pty survives the client closing and
// reopening it) and the optional stable symlink. Single-threaded.
#pragma once

#include <string>

struct PtyPort {
    int master = -1;
    int slave = -1;       // kept open; also where the client's line settings are read
    std::string path;     // /dev/pts/N
    std::string linkPath; // stable symlink to path; empty: none
};

// Checks at start that the link path is free to use: absent, or a stale link to a pty that is gone
// (left by an emulator that was killed; removed here). Anything else is refused with a message.
bool ptyPort_claimLink(const std::string &link);
// Opens a new pty in raw mode, points the link at it and prints "thumbdv-emu: <path>".
bool ptyPort_open(PtyPort &port);
// Waits (at most maxMs) until the client has read everything queued for it.
void ptyPort_drain(const PtyPort &port, unsigned maxMs);
// Closes the pty and removes the link if it still points at this pty (the device is unplugged).
void ptyPort_close(PtyPort &port);
// The baud rate the client last set on the slave, in bits per second; 0 when unknown.
unsigned ptyPort_baud(const PtyPort &port);
