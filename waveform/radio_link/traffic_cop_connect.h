// Connecting the command connection: every resolved address in turn, each with a time limit.
// Called once, on the receive thread.
#pragma once

struct PlatTcp;

#define TC_CONNECT_TIMEOUT_MS 5000
#define TC_SEND_TIMEOUT_MS 5000

// Connects to host:4992 with a send time limit on the socket. Does not return when no address
// connects ("Traffic Cop: failed to connect", exit 2) or the name does not resolve
// ("getaddrinfo: ...", exit 1).
PlatTcp *tc_connect(const char *host);
