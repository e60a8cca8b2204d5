// Test helper, POSIX: whether a port can be bound on a loopback address.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool testLoopback_portFree(uint32_t address, uint16_t port, bool tcp, std::string *why) {
    const int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    if (tcp) {
        // As the test servers do: a connection of an earlier run in TIME_WAIT does not count.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0;
    if (!bound) {
        char text[16];
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        *why = std::string("bind ") + (tcp ? "TCP " : "UDP ") + text + ":" + std::to_string(port) +
               ": " + strerror(errno);
    }
    close(fd);
    return bound;
}

bool testLoopback_udpBindTakesAllAddresses() {
    return false;
}
