// Stream listener: the service's one UDP socket for VITA-49 audio. Binds an ephemeral port,
// accepts datagrams from the radio's IPv4 address only, validates them as audio packets, turns each
// into a BufferDescriptor with its timing metadata and hands it to the engine
// (dstarEngine_enqueuePacket). The same socket sends the service's output (vita_output.h).
// Owns (one instance per process): the socket, the bound port, the source filter, the stream order
// table (stream_order.h: a packet after a gap of 1 is held up to 16 ms for a late predecessor),
// the timing statistics and the listener thread.
// Threads: hal_listenerInit on the main thread at start-up; hal_listenerPort from any thread
// (atomic); hal_listenerSend from the scheduler thread, beside the listener thread's receives.
// Failures print their own lines (see each function); lines that can repeat per packet are
// rate-limited. Empty datagrams are ignored. Transient receive failures are retried with a growing
// pause (stream_listener_recovery.h); a socket that is really dead stops the service through
// tc_stopWithReason("stream listener socket failed").
// The socket is guarded by a leaf lock between senders and hal_listenerInit/Shutdown; nothing is
// printed under it.
#pragma once

#include <cstddef>
#include <cstdint>

// Binds the socket and starts the listener thread. false (with its message printed, nothing left
// open) for a bad address, a socket, bind or port read-back failure, or a thread that cannot start.
// A listener that is already running is stopped first (its thread joined, its socket closed).
bool hal_listenerInit(const char *radioAddress);
// Moves the source filter to `address` (host order), the address the command connection connected
// to, and prints "Vita Listener: accepting radio audio from <a.b.c.d>, the command connection's
// address". Any thread; the listener thread sees the new filter at its next datagram.
void hal_listenerSetRadioAddress(uint32_t address);
// The bound UDP port in host order; 0 while not bound.
uint16_t hal_listenerPort();
// One datagram to ip:port (host order) from the listener socket. false (with a rate-limited line)
// when the socket is not open, the arguments are empty, or the send fails or is short.
bool hal_listenerSend(const void *data, size_t length, uint32_t ip, uint16_t port);
// Datagrams dropped by the source filter since the last hal_listenerInit (any thread).
uint64_t hal_listenerRejectedCount();
// Stops and joins the listener thread, closes the socket and sets the port to 0. For the end of a
// run (tests, process exit); hal_listenerSend fails cleanly afterwards.
void hal_listenerShutdown();

// Handling of one datagram from the radio's address, on the listener thread: validation, the
// descriptor with its metadata, timing statistics, then the stream order, which hands it (and any
// packet it held) to dstarEngine_enqueuePacket in order; late packets are dropped.
// Invalid datagrams are dropped silently.
void _hal_ListenerParsePacket(const uint8_t *data, size_t length);
