// Test helper, POSIX: the sockets of the scripted loopback server (lines are split in
// script_server.cpp).
#include "tests/radio_link/script_server.h"

#include <cstdio>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/radio_link/script_server_internal.h"

// Holds one listening IPv4 socket and the connection accepted from it, for tests that play the
// radio. scriptServer_listen comes first and hands out the heap object; accept must succeed before
// bytes can be sent or received; scriptServer_close ends the sockets and the object. Bytes
// received ahead of a full line wait in pending, which lives as long as the server.
struct ScriptServer {
    int listener;
    int connection;
    std::string pending; // received bytes not yet returned as a line
};

namespace {

// "<step> <address>:<port>: <the system's text>" into *why, when asked.
void describeFailure(std::string *why, const char *step, const char *address, uint16_t port) {
    if (why)
        *why =
            std::string(step) + " " + address + ":" + std::to_string(port) + ": " + strerror(errno);
}

} // namespace

ScriptServer *scriptServer_listen(const char *address, uint16_t port, int backlog,
                                  std::string *why) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        describeFailure(why, "socket", address, port);
        return nullptr;
    }
    int yes = 1;
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so this failure gets its
        // own wording.
        if (why)
            *why = std::string("not an IPv4 address: ") + address;
        close(fd);
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // The text comes from errno, so it is built before close, which may change it.
        describeFailure(why, "bind", address, port);
        close(fd);
        return nullptr;
    }
    if (listen(fd, backlog) != 0) {
        describeFailure(why, "listen", address, port);
        close(fd);
        return nullptr;
    }
    ScriptServer *server = new ScriptServer{fd, -1, {}};
    // The port is read back from the socket, so a request for port 0 prints the number the system
    // picked.
    printf("scripted radio listening on %s:%u\n", address, scriptServer_port(server));
    fflush(stdout);
    return server;
}

uint16_t scriptServer_port(ScriptServer *server) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    getsockname(server->listener, reinterpret_cast<sockaddr *>(&a), &length);
    return ntohs(a.sin_port);
}

bool scriptServer_accept(ScriptServer *server) {
    server->connection = accept(server->listener, nullptr, nullptr);
    return server->connection >= 0;
}

bool scriptServer_send(ScriptServer *server, const std::string &bytes) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A partial send counts as failure.
    return send(server->connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

long scriptServer_receive(ScriptServer *server, char *buffer, size_t capacity) {
    return recv(server->connection, buffer, capacity, 0);
}

std::string *scriptServer_pending(ScriptServer *server) {
    return &server->pending;
}

void scriptServer_close(ScriptServer **server) {
    if (!*server)
        return;
    if ((*server)->connection >= 0)
        close((*server)->connection);
    close((*server)->listener);
    delete *server;
    *server = nullptr;
}
