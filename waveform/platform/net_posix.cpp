// Platform layer, POSIX: TCP client and UDP sockets on BSD sockets; what both sides do alike is in
// net_common.cpp.
//
// Every failure path leaves errno as the failing call set it (a close on the way out restores it),
// so plat_netLastFailure and the *failure out-parameters both classify the call that failed.
#include "waveform/platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "waveform/platform/net_internal.h"
#include "waveform/platform/thread.h"

// Owns one connected descriptor from plat_tcpConnectAddress until plat_tcpClose.
struct PlatTcp {
    int fd;
};

// Owns one bound descriptor from plat_udpBind until plat_udpClose.
struct PlatUdp {
    int fd;
};

// errno -> failure kind; anything not listed is NET_FAILURE_OTHER.
const PlatNetFailureKind kPlatNetFailureKinds[] = {
    {EINTR, NET_FAILURE_INTERRUPTED},
    {EINVAL, NET_FAILURE_INVALID_ARGUMENT},
    {EAGAIN, NET_FAILURE_WOULD_BLOCK},
    {EWOULDBLOCK, NET_FAILURE_WOULD_BLOCK},
    {EINPROGRESS, NET_FAILURE_IN_PROGRESS},
    {EADDRINUSE, NET_FAILURE_ADDRESS_IN_USE},
    {ECONNRESET, NET_FAILURE_CONNECTION_RESET},
    {ETIMEDOUT, NET_FAILURE_TIMED_OUT},
    {ECONNREFUSED, NET_FAILURE_CONNECTION_REFUSED},
};
// Computed here because sizeof needs the complete array; the header declares it without a length.
const size_t kPlatNetFailureKindCount =
    sizeof kPlatNetFailureKinds / sizeof kPlatNetFailureKinds[0];

// The codes net_common.cpp reports with.
const int kPlatNetErrorInvalidArgument = EINVAL;
// getaddrinfo reports its own EAI codes, not errno values. EIO marks such a failure and, being
// absent from the table, classifies as NET_FAILURE_OTHER.
const int kPlatNetErrorNotResolved = EIO;
const int kPlatNetErrorRefused = ECONNREFUSED;

namespace {

// close may overwrite errno, which the caller of a failed function still wants to read.
void closeKeepingErrno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// Takes host order and stores network order, so callers must not swap bytes themselves.
sockaddr_in ipv4Address(PlatIPv4 address, uint16_t port) {
    sockaddr_in socketAddress = {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

// Walks the resolver's linked list. A null list and an index past the end both give nullptr, so
// callers need a single test.
const addrinfo *addressAt(const PlatAddressList *list, size_t index) {
    if (!list)
        return nullptr;
    const addrinfo *a = list->first;
    for (size_t i = 0; a && i < index; i++)
        a = a->ai_next;
    return a;
}

// Waits for a non-blocking connect to finish; leaves errno set when it did not succeed.
bool finishConnect(int fd, uint32_t timeoutMs) {
    const bool forever = timeoutMs == PLAT_NET_NO_TIME_LIMIT;
    // A fixed end time, so that a wait repeated after a signal does not start the full limit
    // again. It is unused when there is no limit.
    const uint64_t deadline = plat_monotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            uint64_t now = plat_monotonicNs();
            // Rounds up to whole milliseconds, since rounding down would end the wait early:
            // 1,500,000 ns left gives 2 ms, not 1. Once the deadline has passed, 0 makes poll
            // check once without blocking.
            uint64_t left = now < deadline ? (deadline - now + 999999u) / 1000000u : 0;
            waitMs = static_cast<int>(left);
        }
        pollfd entry = {fd, POLLOUT, 0};
        int rc = poll(&entry, 1, waitMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return false;
        // poll does not set errno on a time-out, so it is set here for plat_netLastFailure to find
        // NET_FAILURE_TIMED_OUT.
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also becomes writable when its connect fails, so readiness alone proves
        // nothing. SO_ERROR holds the outcome, and is copied to errno because getsockopt itself
        // succeeded.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        if (error != 0) {
            errno = error;
            return false;
        }
        return true;
    }
}

} // namespace

// ---- what net_common.cpp needs (net_internal.h) ----

int platNet_lastError() {
    return errno;
}

void platNet_setLastError(int code) {
    errno = code;
}

// POSIX sockets need no start-up, so this cannot fail and leaves the failure argument untouched.
bool platNet_started(NetFailure *) {
    return true;
}

bool plat_netStartup() {
    return true;
}

void plat_netLastErrorText(char *text, size_t size) {
    if (!text || size == 0)
        return;
    int code = errno;
    snprintf(text, size, "%s", strerror(code));
}

bool plat_parseIPv4(const char *text, PlatIPv4 *address) {
    in_addr parsed;
    // inet_pton returns 1 only for valid dotted-quad text. On failure *address keeps its old
    // value.
    if (!text || !address || inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

// ---- TCP client ----

PlatAddressList *plat_tcpResolve(const char *host, uint16_t port, char *errorText, size_t size) {
    if (errorText && size)
        errorText[0] = '\0';
    if (!host || !*host) {
        if (errorText && size)
            snprintf(errorText, size, "%s", gai_strerror(EAI_NONAME));
        errno = EINVAL;
        return nullptr;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver could return the same address once for each type, and
    // callers would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is always digits, so no service name lookup is needed. The longest, 65535, takes
    // 6 of the 8 bytes with its terminator.
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo *addresses = nullptr;
    int rc = getaddrinfo(host, service, &hints, &addresses);
    if (rc != 0 || !addresses) {
        // Only EAI_SYSTEM leaves its cause in errno, so the text must be made before errno becomes
        // EIO below. Success with an empty list is reported as an unknown name.
        if (errorText && size)
            snprintf(errorText, size, "%s",
                     rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc ? rc : EAI_NONAME));
        if (addresses)
            freeaddrinfo(addresses);
        errno = EIO;
        return nullptr;
    }
    // From here the list object owns the resolver's chain, and plat_addressListFree releases both.
    PlatAddressList *list = new (std::nothrow) PlatAddressList{addresses, 0};
    if (!list) {
        freeaddrinfo(addresses);
        if (errorText && size)
            snprintf(errorText, size, "%s", strerror(ENOMEM));
        errno = ENOMEM;
        return nullptr;
    }
    for (addrinfo *a = addresses; a; a = a->ai_next)
        list->count++;
    return list;
}

void plat_addressText(const PlatAddressList *list, size_t index, char *text, size_t size) {
    if (!text || size == 0)
        return;
    // Cleared first, so a bad index or a failed conversion leaves an empty string.
    text[0] = '\0';
    const addrinfo *a = addressAt(list, index);
    char host[NI_MAXHOST];
    // NI_NUMERICHOST keeps this a pure conversion, with no reverse name lookup that could block.
    if (a &&
        getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
        snprintf(text, size, "%s", host);
}

bool plat_addressIPv4(const PlatAddressList *list, size_t index, PlatIPv4 *address) {
    const addrinfo *a = addressAt(list, index);
    if (!a || !address || a->ai_family != AF_INET || !a->ai_addr)
        return false;
    sockaddr_in in;
    // Copied rather than read through a cast pointer, which avoids alignment and aliasing trouble.
    // The family check above guarantees that a sockaddr_in is there.
    memcpy(&in, a->ai_addr, sizeof in);
    *address = ntohl(in.sin_addr.s_addr);
    return true;
}

void plat_addressListFree(PlatAddressList **list) {
    if (!list || !*list)
        return;
    // The chain came from getaddrinfo, so only freeaddrinfo may release it, and it must go before
    // the object that holds its pointer.
    freeaddrinfo((*list)->first);
    delete *list;
    *list = nullptr;
}

PlatTcp *plat_tcpConnectAddress(const PlatAddressList *list, size_t index, uint32_t timeoutMs,
                                bool *socketCreated, NetFailure *failure) {
    if (socketCreated)
        *socketCreated = false;
    const addrinfo *a = addressAt(list, index);
    if (!a) {
        platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
        return nullptr;
    }
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
        platNet_fail(failure);
        return nullptr;
    }
    if (socketCreated)
        *socketCreated = true;
    // Non-blocking for the connect only, so the wait has a limit; blocking again afterwards.
    int flags = fcntl(fd, F_GETFL, 0);
    // From here on, connected means that no step has failed so far; each later step runs only
    // while it holds, so errno stays that of the first failure.
    bool connected = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    // A connect that returns 0 is already complete. After EINPROGRESS or EINTR the attempt goes on
    // in the background, so the code waits for its result instead of calling connect again.
    if (connected && connect(fd, a->ai_addr, a->ai_addrlen) != 0)
        connected = (errno == EINPROGRESS || errno == EINTR) && finishConnect(fd, timeoutMs);
    // plat_tcpRecv relies on a blocking socket, and plat_tcpSend reads EAGAIN as an expired time
    // limit; a socket left non-blocking would break both.
    if (connected && fcntl(fd, F_SETFL, flags) != 0)
        connected = false;
    if (!connected) {
        // Classify first, then close: platNet_fail reads errno from the step that failed.
        platNet_fail(failure);
        closeKeepingErrno(fd);
        return nullptr;
    }
    PlatTcp *tcp = new (std::nothrow) PlatTcp{fd};
    if (!tcp) {
        // A plain close is enough here, because platNet_failWith sets errno afterwards.
        close(fd);
        platNet_failWith(failure, NET_FAILURE_OTHER, ENOMEM);
    }
    return tcp;
}

bool plat_tcpSetSendTimeout(PlatTcp *socket, uint32_t timeoutMs) {
    if (!socket) {
        errno = EINVAL;
        return false;
    }
    // Split because the microsecond part must stay below one million: 2500 ms becomes 2 s and
    // 500,000 us. A zero limit means that sends never time out.
    timeval limit = {static_cast<time_t>(timeoutMs / 1000u),
                     static_cast<suseconds_t>((timeoutMs % 1000u) * 1000u)};
    return setsockopt(socket->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool plat_tcpSend(PlatTcp *socket, const void *data, size_t length, NetFailure *failure) {
    if (!socket || (!data && length)) {
        platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
        return false;
    }
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE here, not a SIGPIPE for the process.
        ssize_t sent = send(socket->fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                errno = ETIMEDOUT; // the send time limit ran out
            platNet_fail(failure);
            return false;
        }
        // send may accept only part: if 600 of 1000 bytes go out, the next pass offers the
        // remaining 400. A later failure does not tell the caller how much was already sent.
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

long plat_tcpRecv(PlatTcp *socket, void *buffer, size_t capacity, NetFailure *failure) {
    // A zero capacity is refused because its result of 0 would look like a connection closed by
    // the peer.
    if (!socket || !buffer || capacity == 0)
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
    for (;;) {
        ssize_t received = recv(socket->fd, buffer, capacity, 0);
        if (received >= 0)
            return static_cast<long>(received);
        if (errno != EINTR)
            return platNet_fail(failure);
    }
}

void plat_tcpShutdown(PlatTcp *socket) {
    // The descriptor stays open, so its number cannot be reused while another thread is still in
    // plat_tcpRecv. plat_tcpClose is for after that thread has finished.
    if (socket)
        shutdown(socket->fd, SHUT_RDWR);
}

void plat_tcpClose(PlatTcp **socket) {
    if (!socket || !*socket)
        return;
    close((*socket)->fd);
    // Clearing the caller's pointer afterwards makes a second close through it do nothing.
    delete *socket;
    *socket = nullptr;
}

// ---- UDP ----

PlatUdp *plat_udpBind(PlatIPv4 localAddress, uint16_t localPort, NetFailure *failure) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        platNet_fail(failure);
        return nullptr;
    }
    // With port 0 the system picks a free one, which plat_udpLocalPort can then report.
    sockaddr_in local = ipv4Address(localAddress, localPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        platNet_fail(failure);
        closeKeepingErrno(fd);
        return nullptr;
    }
    PlatUdp *udp = new (std::nothrow) PlatUdp{fd};
    if (!udp) {
        close(fd);
        platNet_failWith(failure, NET_FAILURE_OTHER, ENOMEM);
    }
    return udp;
}

uint16_t plat_udpLocalPort(PlatUdp *socket) {
    if (!socket)
        return 0;
    sockaddr_in local = {};
    socklen_t length = sizeof local;
    if (getsockname(socket->fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

int plat_udpWaitReadable(PlatUdp *socket, uint32_t timeoutMs, NetFailure *failure) {
    // An fd_set only has room for descriptors below FD_SETSIZE; FD_SET with a larger one would
    // write outside it.
    if (!socket || socket->fd >= FD_SETSIZE)
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
    // A signal cuts select short: wait again for what is left of the time.
    const uint64_t deadline = plat_monotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
    uint64_t remainingUs = static_cast<uint64_t>(timeoutMs) * 1000u;
    for (;;) {
        fd_set readable;
        // select overwrites the set and may change the timeout, so both are built anew on each
        // pass.
        FD_ZERO(&readable);
        FD_SET(socket->fd, &readable);
        timeval timeout = {static_cast<time_t>(remainingUs / 1000000u),
                           static_cast<suseconds_t>(remainingUs % 1000000u)};
        int rc = select(socket->fd + 1, &readable, nullptr, nullptr, &timeout);
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return platNet_fail(failure);
        uint64_t now = plat_monotonicNs();
        // After a signal past the deadline this is 0, so select still checks once for a waiting
        // datagram before reporting a time-out.
        remainingUs = now < deadline ? (deadline - now) / 1000u : 0;
    }
}

long plat_udpRecvFrom(PlatUdp *socket, void *buffer, size_t capacity, PlatIPv4 *source,
                      uint16_t *sourcePort, NetFailure *failure) {
    if (!socket || (!buffer && capacity))
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
    for (;;) {
        sockaddr_in from = {};
        // recvfrom uses the length as both input and output, so it is reset before each retry.
        socklen_t fromLength = sizeof from;
        ssize_t received = recvfrom(socket->fd, buffer, capacity, 0,
                                    reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return platNet_fail(failure);
        }
        if (source)
            *source = ntohl(from.sin_addr.s_addr);
        if (sourcePort)
            *sourcePort = ntohs(from.sin_port);
        // 0 here is an empty datagram, not a closed connection as in plat_tcpRecv.
        return static_cast<long>(received);
    }
}

long plat_udpSendTo(PlatUdp *socket, const void *data, size_t length, PlatIPv4 address,
                    uint16_t port, NetFailure *failure) {
    // Null data is accepted with length 0, which sends an empty datagram.
    if (!socket || (!data && length))
        return platNet_failWith(failure, NET_FAILURE_INVALID_ARGUMENT, EINVAL);
    sockaddr_in to = ipv4Address(address, port);
    for (;;) {
        ssize_t sent =
            sendto(socket->fd, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        // No loop for the remainder as in plat_tcpSend: a datagram is sent as one unit, so only an
        // interrupted call is repeated.
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno != EINTR)
            return platNet_fail(failure);
    }
}

void plat_udpClose(PlatUdp **socket) {
    if (!socket || !*socket)
        return;
    close((*socket)->fd);
    delete *socket;
    *socket = nullptr;
}
