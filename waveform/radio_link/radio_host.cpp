// Radio host: one resolution of the radio's host text, kept for the command connection.
#include "waveform/radio_link/radio_host.h"

#include <cstdio>
#include <cstring>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/net.h"
#include "waveform/radio_link/traffic_cop_connect.h"

namespace {

PlatAddressList *g_addresses = nullptr; // written on the main thread before the readers start
char g_host[256];

} // namespace

void radioHost_resolve(const char *host, char *firstIPv4, size_t size) {
    if (firstIPv4 && size)
        firstIPv4[0] = '\0';
    plat_addressListFree(&g_addresses);
    char error[256];
    PlatAddressList *addresses = plat_tcpResolve(host, TC_RADIO_PORT, error, sizeof error);
    if (!addresses) {
        logPrintf(ANSI_RED "getaddrinfo: %s" ANSI_RESET "\n", error);
        service_exit(1);
    }
    for (size_t i = 0; i < plat_addressCount(addresses); i++) {
        PlatIPv4 address = 0;
        if (plat_addressIPv4(addresses, i, &address)) {
            if (firstIPv4 && size)
                plat_formatIPv4(address, firstIPv4, size);
            g_addresses = addresses;
            snprintf(g_host, sizeof g_host, "%s", host);
            return;
        }
    }
    plat_addressListFree(&addresses);
    logPrintf("CORVANE_DV_ERROR radio host '%s' has no IPv4 address\n", host);
    service_exit(2);
}

// The command connection keeps at most 31 characters of the host: its text matches the kept one
// when it is that one's start, cut there.
const PlatAddressList *radioHost_addresses(const char *host) {
    if (!g_addresses || !host)
        return nullptr;
    const size_t length = strlen(host);
    const bool cut = length == RADIO_HOST_KEPT_CHARS && strlen(g_host) > length;
    return (cut ? strncmp(host, g_host, length) : strcmp(host, g_host)) == 0 ? g_addresses
                                                                             : nullptr;
}
