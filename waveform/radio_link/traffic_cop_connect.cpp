// Connecting the command connection: resolve, then try each address in the resolver's order.
#include "waveform/radio_link/traffic_cop_connect.h"

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/net.h"

#define TC_RADIO_PORT 4992

PlatTcp *tc_connect(const char *host) {
    char error[256];
    PlatAddressList *addresses = plat_tcpResolve(host, TC_RADIO_PORT, error, sizeof error);
    if (!addresses) {
        logPrintf(ANSI_RED "getaddrinfo: %s" ANSI_RESET "\n", error);
        service_exit(1);
    }
    PlatTcp *connection = nullptr;
    for (size_t i = 0; i < plat_addressCount(addresses) && !connection; i++) {
        bool socketCreated = false;
        connection =
            plat_tcpConnectAddress(addresses, i, TC_CONNECT_TIMEOUT_MS, &socketCreated, nullptr);
        if (!connection) {
            logPrintf(socketCreated ? ANSI_RED "Traffic Cop: connect error" ANSI_RESET "\n"
                                    : ANSI_RED "Traffic Cop: socket error" ANSI_RESET "\n");
            continue;
        }
        char text[64];
        plat_addressText(addresses, i, text, sizeof text);
        logPrintf(ANSI_GREEN "Traffic Cop: connecting to %s" ANSI_RESET "\n", text);
    }
    plat_addressListFree(&addresses);
    if (!connection) {
        logPrintf(ANSI_RED "Traffic Cop: failed to connect" ANSI_RESET "\n");
        service_exit(2);
    }
    plat_tcpSetSendTimeout(connection,
                           TC_SEND_TIMEOUT_MS); // best effort: sends still fail on close
    return connection;
}
