// Connecting the command connection: the kept resolution (or a new one), then each IPv4 address
// in the resolver's order.
#include "waveform/radio_link/traffic_cop_connect.h"

#include <cstdio>

#include "waveform/common/colors.h"
#include "waveform/common/log.h"
#include "waveform/common/service_exit.h"
#include "waveform/platform/net.h"
#include "waveform/radio_link/radio_host.h"
#include "waveform/stream/stream_listener.h"

PlatTcp *tc_connect(const char *host, uint16_t port, char *connected, size_t size) {
    if (connected && size)
        connected[0] = '\0';
    // Only the radio port uses the kept resolution; for another port, or a host with nothing kept,
    // the name is resolved here.
    const PlatAddressList *kept = port == TC_RADIO_PORT ? radioHost_addresses(host) : nullptr;
    PlatAddressList *own = nullptr;
    if (!kept) {
        char error[256];
        own = plat_tcpResolve(host, port, error, sizeof error);
        if (!own) {
            logPrintf(ANSI_RED "getaddrinfo: %s" ANSI_RESET "\n", error);
            service_exit(1);
        }
    }
    // Exactly one of the two lists is in use. The kept one is borrowed, and own stays nullptr when
    // it is used.
    const PlatAddressList *addresses = kept ? kept : own;
    PlatTcp *connection = nullptr;
    PlatIPv4 address = 0;
    // The loop stops at the first connection, so address then holds the IPv4 address of that
    // connection, not of a later entry.
    for (size_t i = 0; i < plat_addressCount(addresses) && !connection; i++) {
        char text[64];
        plat_addressText(addresses, i, text, sizeof text);
        if (!plat_addressIPv4(addresses, i, &address)) {
            logPrintf("Traffic Cop: skipping %s: the audio stream needs IPv4\n", text);
            continue;
        }
        // Tells the two failures apart in the log: no socket could be made, or the socket did not
        // connect. Either way the next address is tried.
        bool socketCreated = false;
        connection =
            plat_tcpConnectAddress(addresses, i, TC_CONNECT_TIMEOUT_MS, &socketCreated, nullptr);
        if (!connection) {
            logPrintf(socketCreated ? ANSI_RED "Traffic Cop: connect error" ANSI_RESET "\n"
                                    : ANSI_RED "Traffic Cop: socket error" ANSI_RESET "\n");
            continue;
        }
        logPrintf(ANSI_GREEN "Traffic Cop: connecting to %s" ANSI_RESET "\n", text);
        if (connected && size)
            snprintf(connected, size, "%s", text);
    }
    // Freed only after the loop, which reads the list by index for the text, the IPv4 value and
    // the connect.
    plat_addressListFree(&own);
    if (!connection) {
        logPrintf(ANSI_RED "Traffic Cop: failed to connect" ANSI_RESET "\n");
        service_exit(2);
    }
    // Reached only with a connection, so address was set by the pass that connected.
    hal_listenerSetRadioAddress(address);
    plat_tcpSetSendTimeout(connection,
                           TC_SEND_TIMEOUT_MS); // best effort: sends still fail on close
    return connection;
}
