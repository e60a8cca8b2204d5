// DV3000 packet exchange with the ThumbDV over an open serial port: write a packet, read and
// check one reply and hand it on, reset and identify the chip, send the initialisation packets.
// Also owns the per-thread device error text (thumbDV_lastError) that every failing step writes
// and that the device manager quotes. The reading functions run on one thread at a time per port
// (the device thread while connecting, then the read thread); thumbDV_write may run beside them.
// Failures return a non-zero result and record a text; the caller decides what to do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/vocoder/serial_port.h"

#define THUMBDV_ERROR_TEXT_SIZE 512
// Write time-out of the ThumbDV port: a dongle that stops taking bytes (CTS held low) fails the
// write after this long (at most twice it for one packet) instead of holding the writer.
#define THUMBDV_WRITE_TIMEOUT_MS 50
// Re-synchronisation: the longest request the service sends (an encode request of 255 samples),
// so that zero bytes of this count complete any request cut short; zeros never start a packet, and
// a zero length field ends one at once.
#define THUMBDV_RESYNC_BYTES 517
#define THUMBDV_RESYNC_QUIET_MS 40  // the chip has answered what the zeros completed
#define THUMBDV_RESYNC_LIMIT_MS 300 // a chip that keeps talking is left to the reset
#define THUMBDV_RESET_READS 4       // replies read while waiting for the reset's answer
// How long the reader waits for each part of a reply (its header, then its payload): 100 polls of
// 1 ms, so a dongle that stops answering costs about this long per wait and never hangs the reader.
#define THUMBDV_REPLY_WAIT_MS 100

// Result of thumbDV_readPacket: one of these, or the SerialStatus of a failed receive-queue query
// passed through (the values of the two sets do not overlap but for 0 and
// SERIAL_STATUS_NO_PORT, which a port given by the reader never produces). Not a serial status
// itself: 1 and 18 are the reader's own codes.
typedef unsigned long ThumbDVReadResult;
enum : ThumbDVReadResult {
    THUMBDV_READ_OK = 0,
    THUMBDV_READ_HEADER_FAILED = 1, // the 4 header bytes could not be read
    THUMBDV_READ_BAD_PACKET = 18,   // time-out, bad start byte, oversized, short payload, bad type
};

// ---- Per-thread device error text ----
// The calling thread's text (512 bytes of thread-local storage); "" until something is recorded.
const char *thumbDV_lastError();
// Overwrites the calling thread's text (printf-style, truncated to fit). The arguments may point
// into the text itself or into serial_lastError().
void thumbDV_recordError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void thumbDV_clearError();

// ---- Reply hand-over ----
// Called by thumbDV_readPacket on the reading thread for every channel (0x01) and speech (0x02)
// reply, with the whole packet (header included, valid during the call only). Returns true when
// the reply matched an outstanding request; false makes thumbDV_readPacket print
// "CORVANE_DSTAR_DIAG stale_thumbdv_response type=encoded" (or type=decoded). With no handler set
// every such reply counts as stale. The device manager sets it before it starts reading.
typedef bool (*ThumbDVReplyHandler)(uint8_t type, const uint8_t *packet, size_t length);
void thumbDV_setReplyHandler(ThumbDVReplyHandler handler);

// ---- Packet exchange ----
// Writes the whole packet. SERIAL_STATUS_OK, SERIAL_STATUS_NO_PORT for no port (prints "Could not
// write to serial port. Timeout"), SERIAL_STATUS_SYSTEM_ERROR for a short write, else the status
// of the failed serial_write.
SerialStatus thumbDV_write(SerialPort *port, const uint8_t *packet, size_t length);
// Waits (polling every 1 ms, at most about THUMBDV_REPLY_WAIT_MS per wait) for one packet, reads
// it, checks it and dispatches it: control replies set the last control field and, with
// CORVANE_DSTAR_VERBOSE_DIAG on, are hex-dumped as "Serial data"; channel and speech replies go to
// the reply handler. THUMBDV_READ_OK, THUMBDV_READ_HEADER_FAILED, THUMBDV_READ_BAD_PACKET, or the
// SerialStatus of a failed receive-queue query.
ThumbDVReadResult thumbDV_readPacket(SerialPort *port);
// thumbDV_readPacket with another limit per wait (waitLimitMs polls of 1 ms). Tests whose dongle
// is a thread of their own use it: on a loaded machine that thread can be late by far more than a
// real chip ever is.
ThumbDVReadResult thumbDV_readPacketWithin(SerialPort *port, uint32_t waitLimitMs);
// The first field of the last control reply (0xFF after a reset of the field; a control reply with
// no payload leaves it unchanged).
uint8_t thumbDV_lastControlField();
// Brings the chip's parser back to a packet boundary after a stall or reconnect: writes
// THUMBDV_RESYNC_BYTES zero bytes, which complete any request left cut short in the chip, then
// reads and drops whatever arrives until the line has been quiet for THUMBDV_RESYNC_QUIET_MS (at
// most THUMBDV_RESYNC_LIMIT_MS). SERIAL_STATUS_OK, or the status of the failed write or query.
SerialStatus thumbDV_resynchronize(SerialPort *port);
// Reset (expects the ready field 0x39; up to THUMBDV_RESET_READS replies are read for it, so a
// late answer to a packet sent before the reset does not fail it), then product ID (expects 0x30).
// 0 or -1; a wrong or missing answer prints which step failed on which port path.
int thumbDV_resetAndIdentify(SerialPort *port);
// The eight initialisation packets, each followed by one reply that must read cleanly.
bool thumbDV_initialize(SerialPort *port);

// Prints the title and a hex/ASCII dump, 16 bytes per row (warning colour is the caller's).
void thumbDV_hexDump(const char *title, const uint8_t *bytes, size_t length);
