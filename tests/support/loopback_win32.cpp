// Test helper, Windows: whether a port can be bound on a loopback address (Winsock).
#include "tests/support/loopback.h"

#include <winsock2.h>

#include <windows.h>

namespace {

// Names of the codes a bind meets, for systems (Wine) whose message table has no text for them.
struct CodeName {
    int code;
    const char *name;
};
// Consulted only when the system has no text of its own for the code.
const CodeName kCodeNames[] = {
    {WSAEADDRINUSE, "address already in use"},
    {WSAEADDRNOTAVAIL, "address not available"},
    {WSAEACCES, "permission denied"},
    {WSAENOBUFS, "no buffer space"},
};

std::string systemText(int code) {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message = text;
    // The line break that ends a system message goes, since the error number is appended on the
    // same line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    // The first match fills message, so the later entries no longer apply. With no system text,
    // WSAEADDRINUSE gives "address already in use (error 10048)"; a code not listed gives just
    // "error N".
    for (const CodeName &known : kCodeNames)
        if (message.empty() && known.code == code)
            message = known.name;
    return message.empty() ? "error " + std::to_string(code)
                           : message + " (error " + std::to_string(code) + ")";
}

} // namespace

bool testLoopback_portFree(uint32_t address, uint16_t port, bool tcp, std::string *why) {
    // Winsock must be started before any socket call. The static runs this once per process and
    // keeps the result, so a failed start is not tried again. There is no matching WSACleanup, and
    // Winsock stays up for the sockets the test opens later.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        *why = "WSAStartup failed";
        return false;
    }
    const SOCKET s = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        *why = "socket: " + systemText(WSAGetLastError());
        return false;
    }
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    // SO_REUSEADDR is left unset because on Windows it can let a bind succeed on a port another
    // socket holds, and the probe would then report a held port as free.
    const bool bound = bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0;
    if (!bound) {
        char text[16];
        // The address is in host byte order, so 0x7F010203 prints as 127.1.2.3. The longest form
        // has 15 characters and fits with its NUL.
        snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                 (address >> 8) & 0xFF, address & 0xFF);
        *why = std::string("bind ") + (tcp ? "TCP " : "UDP ") + text + ":" + std::to_string(port) +
               ": " + systemText(WSAGetLastError());
    }
    // The socket was only a probe; closing it lets the caller bind the port itself.
    closesocket(s);
    return bound;
}

bool testLoopback_udpBindTakesAllAddresses() {
    // Wine's ntdll exports wine_get_version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // ntdll is loaded in every Windows process, so looking up its handle is enough, and that
    // handle must not be freed.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
