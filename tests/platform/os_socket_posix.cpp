// Test helper, POSIX: loopback listener and errno numbers.
#include "tests/platform/os_socket.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Gives tests a real TCP peer on the loopback address, with each struct owning one descriptor. A
// test calls test_listen for a port, connects to it, takes the server end from test_accept and
// exchanges bytes through test_send and test_recvAll. The close functions take the address of the
// pointer and null it, so a second close does nothing. Apart from that, a table pairs errno values
// with the expected failure kinds.
struct TestListener {
    int fd;
};

struct TestConnection {
    int fd;
};

TestListener *test_listen(bool ipv6, uint16_t *port) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_storage storage = {};
    socklen_t length;
    if (ipv6) {
        sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    // The zeroed storage leaves the port at 0, which makes bind pick a free one; getsockname then
    // overwrites the storage with the real address, from which the port is read. The backlog lets
    // a client connect before test_accept is called, so one thread can play both sides.
    if (bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        printf("test listener on %s: %s\n", ipv6 ? "::1" : "127.0.0.1", strerror(errno));
        close(fd);
        return nullptr;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    printf("test listener on %s port %u (handed out by the system)\n", ipv6 ? "::1" : "127.0.0.1",
           *port);
    return new TestListener{fd};
}

TestConnection *test_accept(TestListener *listener) {
    int fd = accept(listener->fd, nullptr, nullptr);
    return fd < 0 ? nullptr : new TestConnection{fd};
}

void test_listenerClose(TestListener **listener) {
    if (!*listener)
        return;
    close((*listener)->fd);
    delete *listener;
    *listener = nullptr;
}

bool test_send(TestConnection *connection, const void *data, size_t length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. A partial send counts as failure.
    return send(connection->fd, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

size_t test_recvAll(TestConnection *connection, void *buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        // TCP may deliver in pieces: for a length of 10, if 4 bytes come first, the next call asks
        // for 6 at offset 4.
        ssize_t n = recv(connection->fd, static_cast<char *>(buffer) + got, length - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void test_connectionClose(TestConnection **connection, bool reset) {
    if (!*connection)
        return;
    if (reset) {
        // Linger on with a zero timeout makes the close below drop unsent data and send a reset,
        // so it has to be set first.
        linger immediately = {1, 0};
        setsockopt((*connection)->fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    }
    close((*connection)->fd);
    delete *connection;
    *connection = nullptr;
}

// EAGAIN and EWOULDBLOCK may be the same number, which an array allows where switch labels would
// clash.
const NativeFailureCase kNativeFailureCases[] = {
    {EINTR, NET_FAILURE_INTERRUPTED, "EINTR"},
    {EINVAL, NET_FAILURE_INVALID_ARGUMENT, "EINVAL"},
    {EAGAIN, NET_FAILURE_WOULD_BLOCK, "EAGAIN"},
    {EWOULDBLOCK, NET_FAILURE_WOULD_BLOCK, "EWOULDBLOCK"},
    {EINPROGRESS, NET_FAILURE_IN_PROGRESS, "EINPROGRESS"},
    {EADDRINUSE, NET_FAILURE_ADDRESS_IN_USE, "EADDRINUSE"},
    {ECONNRESET, NET_FAILURE_CONNECTION_RESET, "ECONNRESET"},
    {ETIMEDOUT, NET_FAILURE_TIMED_OUT, "ETIMEDOUT"},
    {ECONNREFUSED, NET_FAILURE_CONNECTION_REFUSED, "ECONNREFUSED"},
    {EALREADY, NET_FAILURE_OTHER, "EALREADY"},
    {EPIPE, NET_FAILURE_OTHER, "EPIPE"},
    {ENOTCONN, NET_FAILURE_OTHER, "ENOTCONN"},
    {0, NET_FAILURE_OTHER, "no error"},
};
// Computed here because the header declares the array without a size.
const size_t kNativeFailureCaseCount = sizeof kNativeFailureCases / sizeof kNativeFailureCases[0];

void test_setNativeNetError(int code) {
    errno = code;
}

bool test_runningUnderWine() {
    return false;
}
