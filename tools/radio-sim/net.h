// Sockets of radio-sim (POSIX): the command listener, the audio socket, the foreign source, and
// the ways a connection ends. Every socket is non-blocking. Errors come back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>

// A listening TCP socket on addr:port, or -1 with *error ("address in use" included).
int net_listenTcp(const std::string &addr, uint16_t port, std::string *error);
// A UDP socket bound to addr:port (port 0: any), or -1 with *error.
int net_bindUdp(const std::string &addr, uint16_t port, std::string *error);
// Makes the connections a listener accepts slow to fill up on the far side: a 4 KB receive buffer
// and 536-byte segments, so a peer whose lines go unread blocks after a few kilobytes instead of
// megabytes. False with *error when the system refuses.
bool net_smallTcpBuffers(int listener, std::string *error);
// Accepts one connection with TCP_NODELAY set; -1 when none is waiting.
int net_accept(int listener, sockaddr_in *peer);
// Closes with a reset (SO_LINGER 0) instead of an orderly close.
void net_resetClose(int fd);
// One datagram to address (network order) and port (host order). False on any error or a short
// send.
bool net_sendTo(int fd, in_addr address, uint16_t port, const uint8_t *data, size_t length);
// "a.b.c.d:port".
std::string net_text(const sockaddr_in &address);
