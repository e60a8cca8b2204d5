// Test helper: a scripted stand-in for the radio's command port, on a loopback address, made with
// the operating system's sockets (the platform layer has no server side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ScriptServer; // opaque

// Listens on address:port (IPv4 text) with the given backlog; port 0 picks one, read back with
// scriptServer_port. nullptr when the system cannot, with its reason in *why (when given).
ScriptServer *scriptServer_listen(const char *address, uint16_t port, int backlog,
                                  std::string *why = nullptr);
uint16_t scriptServer_port(ScriptServer *server);
// Accepts one connection (blocking); false on failure.
bool scriptServer_accept(ScriptServer *server);
bool scriptServer_send(ScriptServer *server, const std::string &bytes);
// Reads up to and without the next line feed; false when the peer closed first.
bool scriptServer_readLine(ScriptServer *server, std::string *line);
// Closes the connection and the listener.
void scriptServer_close(ScriptServer **server);
