// Test helper, portable part of the scripted loopback server: splitting what arrives into lines.
#include "tests/radio_link/script_server.h"

#include "tests/radio_link/script_server_internal.h"

bool scriptServer_readLine(ScriptServer *server, std::string *line) {
    std::string *pending = scriptServer_pending(server);
    for (;;) {
        size_t end = pending->find('\n');
        if (end != std::string::npos) {
            *line = pending->substr(0, end);
            pending->erase(0, end + 1);
            return true;
        }
        char buffer[512];
        long n = scriptServer_receive(server, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending->append(buffer, static_cast<size_t>(n));
    }
}
