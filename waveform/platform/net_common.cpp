// Platform layer, portable part of net.h: what the POSIX and Win32 sides do alike, on the error
// codes and address lists those sides provide (net_internal.h). No system headers here.
#include <cstdio>

#include "waveform/platform/net.h"
#include "waveform/platform/net_internal.h"

// Reads the last error at the moment of the call, so it must run before any cleanup that could
// change it. The fixed -1 lets functions that return a count pass it straight on.
int platNet_fail(NetFailure *failure) {
    if (failure)
        *failure = plat_netLastFailure();
    return -1;
}

int platNet_failWith(NetFailure *failure, NetFailure kind, int code) {
    platNet_setLastError(code);
    if (failure)
        *failure = kind;
    return -1;
}

NetFailure plat_netLastFailure() {
    int code = platNet_lastError();
    // The first match wins, so a table may list one code twice, as happens with EAGAIN and
    // EWOULDBLOCK where they are equal.
    for (size_t i = 0; i < kPlatNetFailureKindCount; i++)
        if (kPlatNetFailureKinds[i].code == code)
            return kPlatNetFailureKinds[i].kind;
    return NET_FAILURE_OTHER;
}

void plat_formatIPv4(PlatIPv4 address, char *text, size_t size) {
    if (!text || size == 0)
        return;
    // The highest byte comes first: 0x7F000001 gives 127, 0, 0, 1.
    snprintf(text, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu,
             (address >> 8) & 0xFFu, address & 0xFFu);
}

// ---- TCP client ----

PlatTcp *plat_tcpConnect(const char *host, uint16_t port, NetFailure *failure, bool *resolved) {
    if (resolved)
        *resolved = false;
    if (!platNet_started(failure))
        return nullptr;
    char unused[8];
    PlatAddressList *list = plat_tcpResolve(host, port, unused, sizeof unused);
    if (!list) {
        platNet_failWith(failure, host && *host ? NET_FAILURE_OTHER : NET_FAILURE_INVALID_ARGUMENT,
                         host && *host ? kPlatNetErrorNotResolved : kPlatNetErrorInvalidArgument);
        return nullptr;
    }
    if (resolved)
        *resolved = true;
    PlatTcp *tcp = nullptr;
    // Preset for a list without entries, where the loop never runs; otherwise the last failed
    // attempt replaces it.
    platNet_setLastError(kPlatNetErrorRefused);
    for (size_t i = 0; i < list->count && !tcp; i++)
        tcp = plat_tcpConnectAddress(list, i, PLAT_NET_NO_TIME_LIMIT, nullptr, failure);
    // Freeing the list may change the last error, which platNet_fail below still has to classify.
    int saved = platNet_lastError();
    plat_addressListFree(&list);
    platNet_setLastError(saved);
    if (!tcp)
        platNet_fail(failure);
    return tcp;
}

size_t plat_addressCount(const PlatAddressList *list) {
    return list ? list->count : 0;
}
