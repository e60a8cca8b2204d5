// Test helper, Win32: loopback listener and Windows sockets error numbers.
#include "tests/platform/os_socket.h"

#include <cstdio>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "waveform/platform/net.h"

// Does the loopback listener's work with Windows sockets, each struct owning one SOCKET handle.
// test_listen starts the socket library and yields a port, test_accept turns a client's connect
// into a connection, and test_send and test_recvAll move bytes over it. Closing goes through a
// pointer to the caller's pointer, which is nulled so that a repeated close is harmless. The error
// table and test_setNativeNetError use WSA codes in place of errno values.
struct TestListener {
    SOCKET handle;
};

struct TestConnection {
    SOCKET handle;
};

TestListener *test_listen(bool ipv6, uint16_t *port) {
    // Socket calls fail until WSAStartup has run in the process, so this comes before the first
    // one.
    plat_netStartup();
    SOCKET handle = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (handle == INVALID_SOCKET)
        return nullptr;
    sockaddr_storage storage = {};
    int length;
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
    // Port 0 from the zeroed storage asks the system for a free port. Only after getsockname has
    // refilled the storage does it hold the number handed out.
    if (bind(handle, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        listen(handle, 4) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        // The error is read before closesocket, which could replace it.
        printf("test listener on %s: error %d\n", ipv6 ? "::1" : "127.0.0.1", WSAGetLastError());
        closesocket(handle);
        return nullptr;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    printf("test listener on %s port %u (handed out by the system)\n", ipv6 ? "::1" : "127.0.0.1",
           *port);
    return new TestListener{handle};
}

TestConnection *test_accept(TestListener *listener) {
    SOCKET handle = accept(listener->handle, nullptr, nullptr);
    // SOCKET is unsigned, so failure is found by comparing with INVALID_SOCKET; a test for a
    // negative value would never be true.
    return handle == INVALID_SOCKET ? nullptr : new TestConnection{handle};
}

void test_listenerClose(TestListener **listener) {
    if (!*listener)
        return;
    closesocket((*listener)->handle);
    delete *listener;
    *listener = nullptr;
}

bool test_send(TestConnection *connection, const void *data, size_t length) {
    // The result is an int here, and both SOCKET_ERROR (-1) and a short count differ from the
    // requested length.
    return send(connection->handle, static_cast<const char *>(data), static_cast<int>(length), 0) ==
           static_cast<int>(length);
}

size_t test_recvAll(TestConnection *connection, void *buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        int n = recv(connection->handle, static_cast<char *>(buffer) + got,
                     static_cast<int>(length - got), 0);
        // 0 is the peer's orderly close and a negative value an error; either way the caller gets
        // the count so far.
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
        // Linger on with zero seconds turns the following closesocket into an immediate reset
        // instead of an orderly shutdown.
        linger immediately = {1, 0};
        setsockopt((*connection)->handle, SOL_SOCKET, SO_LINGER,
                   reinterpret_cast<const char *>(&immediately), sizeof immediately);
    }
    closesocket((*connection)->handle);
    delete *connection;
    *connection = nullptr;
}

// Codes without a kind of their own, and 0 for no error, are expected to come out as
// NET_FAILURE_OTHER.
const NativeFailureCase kNativeFailureCases[] = {
    {WSAEINTR, NET_FAILURE_INTERRUPTED, "WSAEINTR"},
    {WSAEINVAL, NET_FAILURE_INVALID_ARGUMENT, "WSAEINVAL"},
    {WSAEWOULDBLOCK, NET_FAILURE_WOULD_BLOCK, "WSAEWOULDBLOCK"},
    {WSAEINPROGRESS, NET_FAILURE_IN_PROGRESS, "WSAEINPROGRESS"},
    {WSAEADDRINUSE, NET_FAILURE_ADDRESS_IN_USE, "WSAEADDRINUSE"},
    {WSAECONNRESET, NET_FAILURE_CONNECTION_RESET, "WSAECONNRESET"},
    {WSAETIMEDOUT, NET_FAILURE_TIMED_OUT, "WSAETIMEDOUT"},
    {WSAECONNREFUSED, NET_FAILURE_CONNECTION_REFUSED, "WSAECONNREFUSED"},
    {WSAEALREADY, NET_FAILURE_OTHER, "WSAEALREADY"},
    {WSAENOTCONN, NET_FAILURE_OTHER, "WSAENOTCONN"},
    {WSAEMSGSIZE, NET_FAILURE_OTHER, "WSAEMSGSIZE"},
    {0, NET_FAILURE_OTHER, "no error"},
};
const size_t kNativeFailureCaseCount = sizeof kNativeFailureCases / sizeof kNativeFailureCases[0];

void test_setNativeNetError(int code) {
    // Windows sockets report through this per-thread value, not through errno.
    WSASetLastError(code);
}

bool test_runningUnderWine() {
    // Wine's ntdll exports wine_get_version and the Windows one does not. GetModuleHandleW adds no
    // reference, so nothing is released.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
