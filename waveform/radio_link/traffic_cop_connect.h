// Connecting the command connection: every resolved IPv4 address in turn, each with a time limit.
// Called once, on the receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatTcp;

#define TC_RADIO_PORT 4992
#define TC_CONNECT_TIMEOUT_MS 5000
#define TC_SEND_TIMEOUT_MS 5000

// Connects to host:port with a send time limit on the socket, using the addresses radioHost_resolve
// kept for host (else it resolves host itself). Only IPv4 addresses are tried, since the audio
// stream is IPv4 only; the others print "Traffic Cop: skipping %s: the audio stream needs IPv4".
// Once connected, the stream listener's source filter moves to the address connected to
// (hal_listenerSetRadioAddress, which prints it) and its text goes to connected (size bytes).
// Does not return when no address connects ("Traffic Cop: failed to connect", exit 2) or the name
// does not resolve ("getaddrinfo: ...", exit 1).
PlatTcp *tc_connect(const char *host, uint16_t port, char *connected, size_t size);
