// Test helper, Win32: the sockets of the scripted loopback server (lines are split in
// script_server.cpp).
#include "tests/radio_link/script_server.h"

#include <cstdio>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/radio_link/script_server_internal.h"
#include "waveform/platform/net.h"

// Winsock side of the scripted server: a listening IPv4 socket, the connection accepted from it,
// and the bytes received but not yet handed out as a line. scriptServer_listen creates the object,
// accept has to succeed before send or receive, and close releases the sockets and the object and
// nulls the caller's pointer. INVALID_SOCKET marks a connection that does not exist.
struct ScriptServer {
    SOCKET listener;
    SOCKET connection;
    std::string pending; // received bytes not yet returned as a line
};

namespace {

// "<step> <address>:<port>: <the system's text>" into *why, when asked.
void describeFailure(std::string *why, const char *step, const char *address, uint16_t port) {
    if (!why)
        return;
    char text[256];
    // Has to run before the caller's closesocket, which can replace the thread's last Winsock
    // error.
    plat_netLastErrorText(text, sizeof text);
    *why = std::string(step) + " " + address + ":" + std::to_string(port) + ": " + text;
}

} // namespace

ScriptServer *scriptServer_listen(const char *address, uint16_t port, int backlog,
                                  std::string *why) {
    // Winsock has to be started before the first socket call, so this stands ahead of socket.
    plat_netStartup();
    SOCKET handle = socket(AF_INET, SOCK_STREAM, 0);
    if (handle == INVALID_SOCKET) {
        describeFailure(why, "socket", address, port);
        return nullptr;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        if (why)
            *why = std::string("not an IPv4 address: ") + address;
        closesocket(handle);
        return nullptr;
    }
    // listen runs only if bind succeeded, and one failure text covers both steps.
    if (bind(handle, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(handle, backlog) != 0) {
        describeFailure(why, "bind/listen", address, port);
        closesocket(handle);
        return nullptr;
    }
    ScriptServer *server = new ScriptServer{handle, INVALID_SOCKET, {}};
    printf("scripted radio listening on %s:%u\n", address, scriptServer_port(server));
    fflush(stdout);
    return server;
}

uint16_t scriptServer_port(ScriptServer *server) {
    sockaddr_in a = {};
    int length = sizeof a;
    getsockname(server->listener, reinterpret_cast<sockaddr *>(&a), &length);
    return ntohs(a.sin_port);
}

bool scriptServer_accept(ScriptServer *server) {
    server->connection = accept(server->listener, nullptr, nullptr);
    return server->connection != INVALID_SOCKET;
}

bool scriptServer_send(ScriptServer *server, const std::string &bytes) {
    // Winsock takes and returns int lengths, hence the casts; a partial send counts as failure.
    return send(server->connection, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
}

long scriptServer_receive(ScriptServer *server, char *buffer, size_t capacity) {
    return recv(server->connection, buffer, static_cast<int>(capacity), 0);
}

std::string *scriptServer_pending(ScriptServer *server) {
    return &server->pending;
}

void scriptServer_close(ScriptServer **server) {
    if (!*server)
        return;
    // Still INVALID_SOCKET when nothing was accepted or accept failed; then only the listener is
    // closed.
    if ((*server)->connection != INVALID_SOCKET)
        closesocket((*server)->connection);
    closesocket((*server)->listener);
    delete *server;
    *server = nullptr;
}
