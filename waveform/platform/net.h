// Platform layer: TCP client and UDP sockets, IPv4 addresses.
// One header, a POSIX and a Win32 implementation chosen at build time. A socket is used by one
// thread at a time, except that plat_tcpSend may run on one thread while plat_tcpRecv runs on
// another, and plat_udpSendTo may run beside plat_udpRecvFrom. Failures return false (or a negative
// count) and leave the kind of failure in *failure when failure is not nullptr; nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform/common/net_errors.h"

// Starts the socket library once per process (Windows sockets 2.2; nothing on POSIX). Safe to call
// any number of times from any thread; every other function here calls it first.
bool plat_netStartup();

// The kind of the calling thread's last socket or wait failure.
NetFailure plat_netLastFailure();
// The system's text for the calling thread's last socket failure (always NUL-terminated).
void plat_netLastErrorText(char *text, size_t size);

// IPv4 address in host order, e.g. 127.0.0.1 is 0x7F000001.
typedef uint32_t PlatIPv4;
// Parses dotted-quad text; false when it is not one.
bool plat_parseIPv4(const char *text, PlatIPv4 *address);
// Writes dotted-quad text (at least 16 bytes of room).
void plat_formatIPv4(PlatIPv4 address, char *text, size_t size);

// ---- TCP client ----
struct PlatTcp; // opaque
// Resolves host (name or literal of any address family) and port, and connects to the first
// address that accepts (no time limit beyond the system's own). nullptr on failure; *failure is
// NET_FAILURE_OTHER when the name did not resolve. *resolved (may be nullptr) tells whether name
// resolution succeeded.
PlatTcp *plat_tcpConnect(const char *host, uint16_t port, NetFailure *failure, bool *resolved);

// The same in steps, for callers that report each address: resolve to a list, then connect one
// address at a time with a time limit.
struct PlatAddressList; // opaque
#define PLAT_NET_NO_TIME_LIMIT 0xFFFFFFFFu
// Resolves host and port for stream sockets of any address family. nullptr when the name does not
// resolve (or host is empty); the resolver's text for the error goes to errorText (size bytes).
PlatAddressList *plat_tcpResolve(const char *host, uint16_t port, char *errorText, size_t size);
// Number of addresses, in the order the resolver returned them.
size_t plat_addressCount(const PlatAddressList *list);
// Numeric text of address `index` ("127.0.0.1", "::1"); "" when out of range.
void plat_addressText(const PlatAddressList *list, size_t index, char *text, size_t size);
// The IPv4 address (host order) of entry `index`; false for another family or out of range.
bool plat_addressIPv4(const PlatAddressList *list, size_t index, PlatIPv4 *address);
void plat_addressListFree(PlatAddressList **list);
// Creates a socket of address `index`'s family and connects it, waiting at most timeoutMs
// (PLAT_NET_NO_TIME_LIMIT: the system's own limit). nullptr on failure: *socketCreated (may be
// nullptr) tells whether the socket itself could be made; a time-out fails with
// NET_FAILURE_TIMED_OUT.
PlatTcp *plat_tcpConnectAddress(const PlatAddressList *list, size_t index, uint32_t timeoutMs,
                                bool *socketCreated, NetFailure *failure);
// Limits every later send on the socket: a send that cannot hand its bytes to the system within
// about timeoutMs fails (the connection is then unusable). false when the limit cannot be set.
bool plat_tcpSetSendTimeout(PlatTcp *socket, uint32_t timeoutMs);
// Sends all bytes (loops over partial sends). false on failure.
bool plat_tcpSend(PlatTcp *socket, const void *data, size_t length, NetFailure *failure);
// Receives up to `capacity` bytes, waiting until some arrive. Returns the count, 0 when the peer
// closed the connection, -1 on failure.
long plat_tcpRecv(PlatTcp *socket, void *buffer, size_t capacity, NetFailure *failure);
// Shuts down both directions so a thread blocked in plat_tcpRecv returns; the socket stays valid.
void plat_tcpShutdown(PlatTcp *socket);
// Closes and frees; sets *socket to nullptr. Does nothing for nullptr.
void plat_tcpClose(PlatTcp **socket);

// ---- UDP ----
struct PlatUdp; // opaque
// Binds a UDP socket to the local IPv4 address (0 for any) and port (0 for an ephemeral one).
PlatUdp *plat_udpBind(PlatIPv4 localAddress, uint16_t localPort, NetFailure *failure);
// The port the socket is bound to (host order); 0 on failure.
uint16_t plat_udpLocalPort(PlatUdp *socket);
// Waits until a datagram can be read or timeoutMs passes. 1 readable, 0 timed out, -1 failure.
int plat_udpWaitReadable(PlatUdp *socket, uint32_t timeoutMs, NetFailure *failure);
// Receives one datagram: its length (truncated to capacity), or -1 on failure. The sender's IPv4
// address and port (host order) go to *source / *sourcePort when those are not nullptr.
long plat_udpRecvFrom(PlatUdp *socket, void *buffer, size_t capacity, PlatIPv4 *source,
                      uint16_t *sourcePort, NetFailure *failure);
// Sends one datagram to address:port; returns the bytes sent or -1 on failure.
long plat_udpSendTo(PlatUdp *socket, const void *data, size_t length, PlatIPv4 address,
                    uint16_t port, NetFailure *failure);
// Closes and frees; sets *socket to nullptr. Does nothing for nullptr.
void plat_udpClose(PlatUdp **socket);
