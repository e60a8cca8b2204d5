// Test helper: a serial device's line settings as the operating system keeps them, read and
// written beside the serial layer (each call opens the device, so the layer must not hold it
// open). Windows reads the COM port's DCB, POSIX the tty's termios; both are mapped onto one
// record so that one table of expectations serves both.
#pragma once

#include <cstdint>
#include <string>

struct SerialLineState {
    uint32_t baud;
    int dataBits;
    char parity;        // 'N', 'O', 'E', 'M', 'S'
    int stopBits;       // 1, 2, or 15 for one and a half
    bool xonXoffOut;    // received XOFF pauses our output (Windows fOutX, POSIX IXON)
    bool xonXoffIn;     // the system sends XOFF/XON to pace the device (fInX, IXOFF)
    bool rtsCts;        // CTS pauses our output and RTS paces the device (CRTSCTS)
    bool dsrDtrFlow;    // DSR pauses output or gates input, or DTR paces the device (Windows)
    bool dropsOrAlters; // bytes are dropped, replaced or inserted (Windows: not binary, parity
                        // checks, fNull, fErrorChar; POSIX: input or output translation, ISTRIP,
                        // IXANY, canonical mode, echo, signals)
    bool abortOnError;  // a line error stops reads and writes until cleared (Windows only)
};

// Leaves the line as a careless earlier program might: XON/XOFF both ways, DSR flow, parity
// checks, 7 data bits, even parity, two stop bits, translations, and RTS/CTS on or off as asked.
bool serialLineState_spoil(const char *path, bool rtsCts, std::string *error);

// Reads the line settings.
bool serialLineState_read(const char *path, SerialLineState *state, std::string *error);

// One line per field, for failure messages.
std::string serialLineState_describe(const SerialLineState &state);
