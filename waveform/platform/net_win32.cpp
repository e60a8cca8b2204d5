// Platform layer, Win32: TCP client and UDP sockets on Windows sockets 2.2; what both sides do
// alike is in net_common.cpp.
//
// Every failure path leaves WSAGetLastError as the failing call set it (a close on the way out
// restores it), so plat_netLastFailure and the *failure out-parameters both classify the call that
// failed. Two Windows habits are smoothed over to match POSIX: a datagram larger than the buffer
// is returned truncated instead of failing with WSAEMSGSIZE, and an ICMP "port unreachable" for an
// earlier send does not fail the next receive (SIO_UDP_CONNRESET off).
//
// A blocking recv on Windows is not reliably woken by shutdown from another thread, so
// plat_tcpRecv issues an overlapped receive and waits for its event; plat_tcpShutdown marks the
// socket, shuts it down and cancels the pending receive, which then reports the end of the stream
// as it does on POSIX.
#include "waveform/platform/net.h"

#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "waveform/platform/net_internal.h"
#include "waveform/platform/thread.h"

// Made by wrapConnected and freed by plat_tcpClose. There is one receive event per record, so at
// most one thread may be in plat_tcpRecv for a socket at a time, while plat_tcpShutdown may run
// from another thread.
struct PlatTcp {
    SOCKET handle;
    HANDLE received;    // manual-reset event of the overlapped receive
    volatile LONG shut; // 1 once plat_tcpShutdown ran
};

struct PlatUdp {
    SOCKET handle;
};

// Windows sockets error -> failure kind; anything not listed is NET_FAILURE_OTHER.
const PlatNetFailureKind kPlatNetFailureKinds[] = {
    {WSAEINTR, NET_FAILURE_INTERRUPTED},         {WSAEINVAL, NET_FAILURE_INVALID_ARGUMENT},
    {WSAEWOULDBLOCK, NET_FAILURE_WOULD_BLOCK},   {WSAEINPROGRESS, NET_FAILURE_IN_PROGRESS},
    {WSAEADDRINUSE, NET_FAILURE_ADDRESS_IN_USE}, {WSAECONNRESET, NET_FAILURE_CONNECTION_RESET},
    {WSAETIMEDOUT, NET_FAILURE_TIMED_OUT},       {WSAECONNREFUSED, NET_FAILURE_CONNECTION_REFUSED},
};
const size_t kPlatNetFailureKindCount =
    sizeof kPlatNetFailureKinds / sizeof kPlatNetFailureKinds[0];

// The codes net_common.cpp reports with.
const int kPlatNetErrorInvalidArgument = WSAEINVAL;
const int kPlatNetErrorNotResolved = WSAHOST_NOT_FOUND;
const int kPlatNetErrorRefused = WSAECONNREFUSED;

namespace {

PlatOnce g_startupOnce = PLAT_ONCE_INIT;
int g_startupError = 0; // WSAStartup's result, written once

void startSockets() {
    WSADATA data;
    // WSAStartup returns its error code directly and WSAGetLastError cannot be used to fetch it,
    // so the code is kept here for later callers.
    g_startupError = WSAStartup(MAKEWORD(2, 2), &data);
}

void closeKeepingError(SOCKET handle) {
    int saved = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(saved);
}

sockaddr_in ipv4Address(PlatIPv4 address, uint16_t port) {
    sockaddr_in socketAddress = {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

int clampToInt(size_t length) {
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

const addrinfo *addressAt(const PlatAddressList *list, size_t index) {
    if (!list)
        return nullptr;
    const addrinfo *a = list->first;
    for (size_t i = 0; a && i < index; i++)
        a = a->ai_next;
    return a;
}

void formatSystemText(int code, char *text, size_t size) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text,
                                  static_cast<DWORD>(size > 0xFFFF ? 0xFFFF : size), nullptr);
    if (length == 0) {
        snprintf(text, size, "error %d", code);
        return;
    }
    // System messages end in a full stop and a line break; cutting from the end leaves bare text
    // that can be put inside a longer line. length excludes the terminator, so text[length - 1] is
    // the last character.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
}

// Waits for a non-blocking connect to finish; leaves the socket error set when it did not succeed.
bool finishConnect(SOCKET handle, uint32_t timeoutMs) {
    // Windows reports a finished connect in the writable set but a failed one in the exception
    // set, so both are watched; with the writable set alone a refusal would look like a timeout.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. With
    // PLAT_NET_NO_TIME_LIMIT select gets a null limit instead and waits until the connect ends.
    timeval limit = {static_cast<long>(timeoutMs / 1000u),
                     static_cast<long>(timeoutMs % 1000u) * 1000};
    int rc = select(0, nullptr, &writable, &failed,
                    timeoutMs == PLAT_NET_NO_TIME_LIMIT ? nullptr : &limit);
    if (rc == SOCKET_ERROR)
        return false;
    if (rc == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return false;
    }
    int error = 0;
    int length = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return false;
    // If the exception set fired although SO_ERROR is zero, the connect still failed, so a code is
    // supplied here rather than reporting success.
    if (error == 0 && FD_ISSET(handle, &failed))
        error = WSAECONNREFUSED;
    if (error != 0) {
        WSASetLastError(error);
        return false;
    }
    return true;
}

// The record around a connected socket; closes the socket when it cannot be made.
PlatTcp *wrapConnected(SOCKET handle, NetFailure *failure) {
    PlatTcp *tcp = new (std::nothrow) PlatTcp{handle, nullptr, 0};
    if (tcp)
        tcp->received = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!tcp || !tcp->received) {
        delete tcp;
        closesocket(handle);
        platNet_failWith(failure, NET_FAILURE_OTHER, WSAENOBUFS);
        return nullptr;
    }
    return tcp;
}

} // namespace

// ---- what net_common.cpp needs (net_internal.h) ----

int platNet_lastError() {
    return WSAGetLastError();
}

void platNet_setLastError(int code) {
    WSASetLastError(code);
}

bool platNet_started(NetFailure *failure) {
    if (plat_netStartup())
        return true;
    platNet_failWith(failure, NET_FAILURE_OTHER, g_startupError);
    return false;
}

bool plat_netStartup() {
    plat_once(&g_startupOnce, startSockets);
    return g_startupError == 0;
}

void plat_netLastErrorText(char *text, size_t size) {
    if (!text || size == 0)
        return;
    formatSystemText(WSAGetLastError(), text, size);
}

bool plat_parseIPv4(const char *text, PlatIPv4 *address) {
    in_addr parsed;
    if (!text || !address || !plat_netStartup() || inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

// ---- TCP client ----

PlatAddressList *plat_tcpResolve(const char *host, uint16_t port, char *errorText, size_t size) {
    if (errorText && size)
        errorText[0] = '\0';
    if (!plat_netStartup()) {
        if (errorText && size)
            formatSystemText(g_startupError, errorText, size);
        return nullptr;
    }
    if (!host || !*host) {
        if (errorText && size)
            formatSystemText(WSAHOST_NOT_FOUND, errorText, size);
        // Set after the text is formatted, because FormatMessageA can change the thread's last
        // error, which WSAGetLastError reads.
        WSASetLastError(WSAEINVAL);
        return nullptr;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    // Five digits and the terminator are the most a port needs (65535), and AI_NUMERICSERV makes
    // getaddrinfo take it as a number without looking up a service name.
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo *addresses = nullptr;
    int rc = getaddrinfo(host, service, &hints, &addresses);
    if (rc != 0 || !addresses) {
        // The text carries getaddrinfo's own code, while the last error becomes WSAHOST_NOT_FOUND
        // whatever the reason the lookup failed.
        if (errorText && size)
            formatSystemText(rc ? rc : WSAHOST_NOT_FOUND, errorText, size);
        if (addresses)
            freeaddrinfo(addresses);
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    PlatAddressList *list = new (std::nothrow) PlatAddressList{addresses, 0};
    if (!list) {
        freeaddrinfo(addresses);
        if (errorText && size)
            formatSystemText(WSAENOBUFS, errorText, size);
        WSASetLastError(WSAENOBUFS);
        return nullptr;
    }
    for (addrinfo *a = addresses; a; a = a->ai_next)
        list->count++;
    return list;
}

void plat_addressText(const PlatAddressList *list, size_t index, char *text, size_t size) {
    if (!text || size == 0)
        return;
    text[0] = '\0';
    const addrinfo *a = addressAt(list, index);
    char host[NI_MAXHOST];
    if (a && getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), host, sizeof host,
                         nullptr, 0, NI_NUMERICHOST) == 0)
        snprintf(text, size, "%s", host);
}

bool plat_addressIPv4(const PlatAddressList *list, size_t index, PlatIPv4 *address) {
    const addrinfo *a = addressAt(list, index);
    if (!a || !address || a->ai_family != AF_INET || !a->ai_addr)
        return false;
    sockaddr_in in;
    memcpy(&in, a->ai_addr, sizeof in);
    *address = ntohl(in.sin_addr.s_addr);
    return true;
}

void plat_addressListFree(PlatAddressList **list) {
    if (!list || !*list)
        return;
    freeaddrinfo((*list)->first);
    delete *list;
    *list = nullptr;
}

PlatTcp *plat_tcpConnectAddress(const PlatAddressList *list, size_t index, uint32_t timeoutMs,
                                bool *socketCreated, NetFailure *failure) {
    if (socketCreated)
        *socketCreated = false;
    if (!platNet_started(failure))
        return nullptr;
    const addrinfo *a = addressAt(list, index);
    if (!a) {
        platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
        return nullptr;
    }
    // On Windows socket() creates a socket that supports overlapped operations, which plat_tcpRecv
    // relies on.
    SOCKET handle = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (handle == INVALID_SOCKET) {
        platNet_fail(failure);
        return nullptr;
    }
    // Set before connecting, so after a null return the caller can tell a failure with a socket in
    // hand (true) from one before any socket existed (false).
    if (socketCreated)
        *socketCreated = true;
    // Non-blocking for the connect only, so the wait has a limit; blocking again afterwards.
    u_long nonBlocking = 1;
    bool connected = ioctlsocket(handle, FIONBIO, &nonBlocking) == 0;
    // A non-blocking connect normally reports WSAEWOULDBLOCK while it is under way, and only then
    // is there something to wait for. Another error ends the attempt at once; a connect that
    // succeeds immediately skips the wait.
    if (connected && connect(handle, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
        connected = WSAGetLastError() == WSAEWOULDBLOCK && finishConnect(handle, timeoutMs);
    nonBlocking = 0;
    if (connected && ioctlsocket(handle, FIONBIO, &nonBlocking) != 0)
        connected = false;
    if (!connected) {
        platNet_fail(failure);
        closeKeepingError(handle);
        return nullptr;
    }
    return wrapConnected(handle, failure);
}

bool plat_tcpSetSendTimeout(PlatTcp *socket, uint32_t timeoutMs) {
    if (!socket || !plat_netStartup()) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // On Windows SO_SNDTIMEO takes a DWORD of milliseconds, not a timeval as on POSIX; 0 means no
    // limit.
    DWORD limit = timeoutMs;
    return setsockopt(socket->handle, SOL_SOCKET, SO_SNDTIMEO,
                      reinterpret_cast<const char *>(&limit), sizeof limit) == 0;
}

bool plat_tcpSend(PlatTcp *socket, const void *data, size_t length, NetFailure *failure) {
    if (!platNet_started(failure))
        return false;
    if (!socket || (!data && length)) {
        platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
        return false;
    }
    const char *bytes = static_cast<const char *>(data);
    // send may take fewer bytes than offered, so the loop advances by what went out. With
    // 3000000000 bytes the first call offers 2147483647 and, if all are taken, the next offers
    // 852516353. After a failure part way the caller is not told how much was already sent.
    while (length > 0) {
        int sent = send(socket->handle, bytes, clampToInt(length), 0);
        if (sent == SOCKET_ERROR) {
            platNet_fail(failure);
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

long plat_tcpRecv(PlatTcp *socket, void *buffer, size_t capacity, NetFailure *failure) {
    if (!platNet_started(failure))
        return -1;
    if (!socket || !buffer || capacity == 0)
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
    // Comparing and exchanging 0 with 0 reads the flag atomically without changing it. Once it is
    // set, every later receive reports the end of the stream without touching the socket.
    if (InterlockedCompareExchange(&socket->shut, 0, 0))
        return 0;
    WSABUF piece = {static_cast<ULONG>(clampToInt(capacity)), static_cast<char *>(buffer)};
    // The system uses this structure and the caller's buffer until the receive completes, so the
    // function must not return while it is pending. Hence the wait below has no time limit;
    // plat_tcpShutdown is the way to end it early.
    WSAOVERLAPPED overlapped = {};
    overlapped.hEvent = socket->received;
    DWORD count = 0;
    DWORD flags = 0;
    // The event is manual-reset and stays signalled from the previous receive; left so, the wait
    // could return before this receive has finished.
    ResetEvent(socket->received);
    if (WSARecv(socket->handle, &piece, 1, &count, &flags, &overlapped, nullptr) != 0) {
        // WSA_IO_PENDING means started, not failed; an immediate success skips the wait with count
        // already filled. Any other error seen once shut is set counts as the effect of the
        // shutdown and becomes 0.
        if (WSAGetLastError() != WSA_IO_PENDING)
            return InterlockedCompareExchange(&socket->shut, 0, 0) ? 0 : platNet_fail(failure);
        WaitForSingleObject(socket->received, INFINITE);
        // The receive has finished by now, so FALSE (do not wait) is enough. One cancelled by
        // CancelIoEx fails here, and the shut flag turns that failure into 0.
        if (!WSAGetOverlappedResult(socket->handle, &overlapped, &count, FALSE, &flags))
            return InterlockedCompareExchange(&socket->shut, 0, 0) ? 0 : platNet_fail(failure);
    }
    // A count of 0 means the peer closed its side, the same value a local shutdown gives. The cast
    // cannot overflow because the request was clamped to INT_MAX.
    return static_cast<long>(count);
}

void plat_tcpShutdown(PlatTcp *socket) {
    if (!socket)
        return;
    // The flag must be set first: a receive woken by the shutdown or the cancellation checks it
    // right away and would otherwise report an error.
    InterlockedExchange(&socket->shut, 1);
    shutdown(socket->handle, SD_BOTH);
    // A null overlapped pointer cancels every pending request on the handle, including one issued
    // by another thread. Nothing is freed here; plat_tcpClose is still needed.
    CancelIoEx(reinterpret_cast<HANDLE>(socket->handle), nullptr);
}

void plat_tcpClose(PlatTcp **socket) {
    if (!socket || !*socket)
        return;
    // No thread may still be inside plat_tcpRecv or plat_tcpShutdown at this point, since both use
    // the record and its handles.
    closesocket((*socket)->handle);
    CloseHandle((*socket)->received);
    delete *socket;
    *socket = nullptr;
}

// ---- UDP ----

PlatUdp *plat_udpBind(PlatIPv4 localAddress, uint16_t localPort, NetFailure *failure) {
    if (!platNet_started(failure))
        return nullptr;
    SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) {
        platNet_fail(failure);
        return nullptr;
    }
    BOOL reportUnreachable = FALSE;
    DWORD unused = 0;
    WSAIoctl(handle, SIO_UDP_CONNRESET, &reportUnreachable, sizeof reportUnreachable, nullptr, 0,
             &unused, nullptr, nullptr); // best effort: older stacks lack it
    // Port 0 lets the system pick a free port, which plat_udpLocalPort then reads back.
    sockaddr_in local = ipv4Address(localAddress, localPort);
    if (bind(handle, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        platNet_fail(failure);
        closeKeepingError(handle);
        return nullptr;
    }
    PlatUdp *udp = new (std::nothrow) PlatUdp{handle};
    if (!udp) {
        closesocket(handle);
        platNet_failWith(failure, NET_FAILURE_OTHER, WSAENOBUFS);
    }
    return udp;
}

uint16_t plat_udpLocalPort(PlatUdp *socket) {
    if (!socket || !plat_netStartup())
        return 0;
    sockaddr_in local = {};
    int length = sizeof local;
    if (getsockname(socket->handle, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

int plat_udpWaitReadable(PlatUdp *socket, uint32_t timeoutMs, NetFailure *failure) {
    if (!platNet_started(failure))
        return -1;
    if (!socket)
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket->handle, &readable);
    // 1500 ms becomes 1 s and 500000 us; 0 polls without waiting.
    timeval timeout = {static_cast<long>(timeoutMs / 1000),
                       static_cast<long>(timeoutMs % 1000) * 1000};
    int rc = select(0, &readable, nullptr, nullptr, &timeout);
    if (rc == SOCKET_ERROR)
        return platNet_fail(failure);
    return rc > 0 ? 1 : 0;
}

long plat_udpRecvFrom(PlatUdp *socket, void *buffer, size_t capacity, PlatIPv4 *source,
                      uint16_t *sourcePort, NetFailure *failure) {
    if (!platNet_started(failure))
        return -1;
    if (!socket || (!buffer && capacity))
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
    sockaddr_in from = {};
    int fromLength = sizeof from;
    int room = clampToInt(capacity);
    int received = recvfrom(socket->handle, static_cast<char *>(buffer), room, 0,
                            reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (received == SOCKET_ERROR) {
        // On WSAEMSGSIZE the buffer is full and the sender's address is filled in, so the call
        // carries on as a success: a 700-byte datagram read into 512 bytes returns 512, and the
        // rest is lost.
        if (WSAGetLastError() != WSAEMSGSIZE)
            return platNet_fail(failure);
        received = room; // the buffer holds the datagram's first `room` bytes
    }
    if (source)
        *source = ntohl(from.sin_addr.s_addr);
    if (sourcePort)
        *sourcePort = ntohs(from.sin_port);
    return received;
}

long plat_udpSendTo(PlatUdp *socket, const void *data, size_t length, PlatIPv4 address,
                    uint16_t port, NetFailure *failure) {
    if (!platNet_started(failure))
        return -1;
    // Unlike in plat_tcpSend, an oversized length is refused and not clamped, as sending part of a
    // datagram would deliver a different message.
    if (!socket || (!data && length) || length > INT_MAX)
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, WSAEINVAL);
    sockaddr_in to = ipv4Address(address, port);
    int sent = sendto(socket->handle, static_cast<const char *>(data), static_cast<int>(length), 0,
                      reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent == SOCKET_ERROR)
        return platNet_fail(failure);
    return sent;
}

void plat_udpClose(PlatUdp **socket) {
    if (!socket || !*socket)
        return;
    closesocket((*socket)->handle);
    delete *socket;
    *socket = nullptr;
}
