// Test helper, internal: what the portable script_server.cpp needs from the POSIX and Win32 sides
// (script_server_posix.cpp, script_server_win32.cpp), which keep the sockets.
#pragma once

#include <cstddef>
#include <string>

#include "tests/radio_link/script_server.h"

// Receives what has arrived on the accepted connection, up to capacity bytes (blocking): the count,
// 0 when the peer closed, negative on failure.
long scriptServer_receive(ScriptServer *server, char *buffer, size_t capacity);
// The received bytes not yet returned as a line.
std::string *scriptServer_pending(ScriptServer *server);
