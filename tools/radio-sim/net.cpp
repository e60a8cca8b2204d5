// Sockets of radio-sim (POSIX).
#include "tools/radio-sim/net.h"

#include "tools/radio-sim/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Accepts dotted IPv4 text only; inet_pton resolves no host names, so "localhost" ends in the
// error.
bool makeAddress(const std::string &addr, uint16_t port, sockaddr_in *out, std::string *error) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &out->sin_addr) != 1) {
        *error = "not an IPv4 address: " + addr;
        return false;
    }
    return true;
}

int boundSocket(int type, const std::string &addr, uint16_t port, std::string *error) {
    sockaddr_in address;
    if (!makeAddress(addr, port, &address, error)) {
        return -1;
    }
    // Both flags are set as the socket is created, so TCP and UDP sockets are non-blocking from
    // the start and are not inherited by a program started through exec.
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = textf("socket: %s", strerror(errno));
        return -1;
    }
    if (type == SOCK_STREAM) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // quick restarts after a run
    } else {
        // 1 << 20 asks for 1048576 bytes. The system may grant less, and the result is not checked
        // because the socket works with a smaller buffer too.
        int bytes = 1 << 20; // a second of both streams while the loop is busy elsewhere
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = textf("cannot bind %s %s:%u: %s", type == SOCK_STREAM ? "TCP" : "UDP",
                       addr.c_str(), port, strerror(errno));
        // The error text is built before close, which may overwrite errno.
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int net_listenTcp(const std::string &addr, uint16_t port, std::string *error) {
    // The backlog of 4 lets a few peers finish connecting before net_accept is called for them.
    int fd = boundSocket(SOCK_STREAM, addr, port, error);
    if (fd >= 0 && listen(fd, 4) != 0) {
        *error = textf("cannot listen on %s:%u: %s", addr.c_str(), port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool net_smallTcpBuffers(int listener, std::string *error) {
    int bytes = 4096;
    int segment = 536;
    // Set on the listener because accepted connections inherit both values, and the segment size
    // is agreed during the handshake; a connection already made is not changed.
    if (setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
        setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0) {
        *error = textf("cannot shrink the command connection's buffers: %s", strerror(errno));
        return false;
    }
    return true;
}

int net_bindUdp(const std::string &addr, uint16_t port, std::string *error) {
    return boundSocket(SOCK_DGRAM, addr, port, error);
}

int net_accept(int listener, sockaddr_in *peer) {
    socklen_t size = sizeof *peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so accept4
    // sets it again.
    int fd =
        accept4(listener, reinterpret_cast<sockaddr *>(peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        int on = 1;
        // Without TCP_NODELAY, a short line could be held back until the peer acknowledges the one
        // before it.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

void net_resetClose(int fd) {
    // Linger on with a timeout of 0 makes close drop unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

bool net_sendTo(int fd, in_addr address, uint16_t port, const uint8_t *data, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(port);
    // A full send buffer fails at once on these non-blocking sockets; the datagram is then lost,
    // not queued, and the caller gets false.
    ssize_t sent = sendto(fd, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return sent == static_cast<ssize_t>(length);
}

std::string net_text(const sockaddr_in &address) {
    // The question mark stays in the text if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return textf("%s:%u", text, ntohs(address.sin_port));
}
