// The platform pieces the command connection is built on: resolving to a list, connecting one
// address with a time limit, and the send time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "tests/radio_link/script_server.h"
#include "waveform/platform/net.h"
#include "waveform/radio_link/radio_host.h"
#include "waveform/radio_link/traffic_cop_connect.h"

namespace {

// Every host that resolves must yield a list with at least one numeric text, and every failure
// must leave a reason in the caller's buffer.
TEST(CommandConnect, ResolvesToNumericAddresses) {
    struct Case {
        const char *host;
        bool resolves;
        const char *firstText; // nullptr: any numeric loopback text
    };
    const Case cases[] = {
        {"127.0.0.31", true, "127.0.0.31"},
        {"localhost", true, nullptr},
        {"no-such-host.invalid", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        // The preset text tells a buffer that was never written from one that was cleared. A
        // failed lookup may leave neither.
        char error[256] = "unchanged";
        PlatAddressList *list = plat_tcpResolve(c.host, 4992, error, sizeof error);
        EXPECT_EQ(list != nullptr, c.resolves) << c.host;
        if (!list) {
            EXPECT_STRNE(error, "") << c.host << ": the resolver's text is given";
            EXPECT_STRNE(error, "unchanged") << c.host;
            continue;
        }
        ASSERT_GE(plat_addressCount(list), 1u) << c.host;
        char text[64];
        plat_addressText(list, 0, text, sizeof text);
        if (c.firstText)
            EXPECT_STREQ(text, c.firstText) << c.host;
        else
            EXPECT_TRUE(std::string(text) == "127.0.0.1" || std::string(text) == "::1") << text;
        // Valid indexes end at count - 1, so count itself is the first one outside. The buffer
        // still holds the previous address, which shows that the call really empties it.
        plat_addressText(list, plat_addressCount(list), text, sizeof text);
        EXPECT_STREQ(text, "") << "out of range";
        // Freeing takes the address of the pointer and clears it, so the caller is not left
        // holding a dead list.
        plat_addressListFree(&list);
        EXPECT_EQ(list, nullptr);
    }
}

// One address list serves three attempts: a working connection, a port with no listener and an
// index past the end. The outputs are preset to the opposite of what is expected wherever a call
// that did not write them could pass unnoticed.
TEST(CommandConnect, ConnectsOrReportsWhy) {
    ScriptServer *server = scriptServer_listen("127.0.0.31", 0, 4);
    ASSERT_NE(server, nullptr);
    const uint16_t port = scriptServer_port(server);
    // The list carries the port chosen for the server, so the server must be listening before the
    // address is resolved. The error text is optional: a null buffer of size 0 is accepted.
    PlatAddressList *list = plat_tcpResolve("127.0.0.31", port, nullptr, 0);
    ASSERT_NE(list, nullptr);

    bool created = false;
    NetFailure failure = NET_FAILURE_OTHER;
    PlatTcp *tcp = plat_tcpConnectAddress(list, 0, 5000, &created, &failure);
    ASSERT_NE(tcp, nullptr);
    EXPECT_TRUE(created);
    // The connect above succeeds before this accept, because the system completes the handshake
    // for a listening socket by itself. That lets one thread play both ends.
    ASSERT_TRUE(scriptServer_accept(server));
    ASSERT_TRUE(plat_tcpSend(tcp, "C1|ping\n", 8, nullptr)) << "blocking again after the connect";
    std::string line;
    ASSERT_TRUE(scriptServer_readLine(server, &line));
    EXPECT_EQ(line, "C1|ping");
    ASSERT_TRUE(scriptServer_send(server, "V1\n"));
    char buffer[8];
    // The buffer has room for 8 bytes, but a receive returns what has arrived: the 3 bytes of V1
    // and its line feed.
    EXPECT_EQ(plat_tcpRecv(tcp, buffer, sizeof buffer, nullptr), 3);
    plat_tcpClose(&tcp);

    scriptServer_close(&server); // nobody listens on the port now
    created = false;
    // The list outlives the server and still names its port, so this attempt reaches a port that
    // now refuses.
    EXPECT_EQ(plat_tcpConnectAddress(list, 0, 5000, &created, &failure), nullptr);
    EXPECT_TRUE(created) << "the socket was made; the connect failed";
    EXPECT_EQ(failure, NET_FAILURE_CONNECTION_REFUSED);
    // Set to true on purpose: the bad index must make the call write false, since no socket is
    // made.
    created = true;
    EXPECT_EQ(plat_tcpConnectAddress(list, 1, 5000, &created, &failure), nullptr);
    EXPECT_FALSE(created) << "no such address";
    plat_addressListFree(&list);
}

TEST(CommandConnect, ARadioThatNeverAnswersTimesOut) {
    // A listener that never accepts, with the smallest backlog: once its queue is full the system
    // drops further connection requests, so a connect waits until its limit.
    ScriptServer *server = scriptServer_listen("127.0.0.32", 0, 0);
    ASSERT_NE(server, nullptr);
    PlatAddressList *list = plat_tcpResolve("127.0.0.32", scriptServer_port(server), nullptr, 0);
    ASSERT_NE(list, nullptr);
    std::vector<PlatTcp *> queued;
    NetFailure failure = NET_FAILURE_OTHER;
    bool timedOut = false;
    // The number of connections the queue takes depends on the system, so the test keeps trying
    // until one times out. With 300 ms each, 16 attempts take about 5 seconds at worst.
    for (int attempt = 0; attempt < 16 && !timedOut; attempt++) {
        PlatTcp *tcp = plat_tcpConnectAddress(list, 0, 300, nullptr, &failure);
        // Connections that succeed stay open until the end. Closing them early could free the
        // places in the queue that the test is trying to use up.
        if (tcp)
            queued.push_back(tcp);
        else
            timedOut = failure == NET_FAILURE_TIMED_OUT;
    }
    EXPECT_TRUE(timedOut) << "after " << queued.size() << " queued connections, failure "
                          << failure;
    for (PlatTcp *tcp : queued)
        plat_tcpClose(&tcp);
    plat_addressListFree(&list);
    scriptServer_close(&server);
}

// The peer accepts but reads nothing, so the data fills the socket buffers on both sides. From
// then on a send can only wait, and the send limit has to end it.
TEST(CommandConnect, ASendThatCannotFinishFails) {
    ScriptServer *server = scriptServer_listen("127.0.0.31", 0, 4);
    ASSERT_NE(server, nullptr);
    PlatAddressList *list = plat_tcpResolve("127.0.0.31", scriptServer_port(server), nullptr, 0);
    ASSERT_NE(list, nullptr);
    PlatTcp *tcp = plat_tcpConnectAddress(list, 0, 5000, nullptr, nullptr);
    ASSERT_NE(tcp, nullptr);
    ASSERT_TRUE(scriptServer_accept(server)); // and never reads
    // Without this limit the blocking send in the loop would wait for ever once the buffers are
    // full.
    ASSERT_TRUE(plat_tcpSetSendTimeout(tcp, 200));
    const std::string chunk(65536, 'x');
    NetFailure failure = NET_FAILURE_OTHER;
    bool failed = false;
    for (int i = 0; i < 4096 && !failed; i++) // 256 MB at most: far more than any socket buffer
        failed = !plat_tcpSend(tcp, chunk.data(), chunk.size(), &failure);
    EXPECT_TRUE(failed);
    EXPECT_EQ(failure, NET_FAILURE_TIMED_OUT);
    plat_tcpClose(&tcp);
    plat_addressListFree(&list);
    scriptServer_close(&server);
}

} // namespace

namespace {

// A name as the host: the connection goes to its IPv4 address, and the listener's filter moves to
// the address actually connected to, which the caller gets as text.
TEST(CommandConnect, AHostNameConnectsAndAimsTheListenerFilter) {
    // The server listens on the IPv4 loopback address only, so the connection has to get there
    // even when localhost also resolves to ::1.
    ScriptServer *server = scriptServer_listen("127.0.0.1", 0, 4);
    ASSERT_NE(server, nullptr);
    startTranscript();
    char connected[64] = "unchanged";
    PlatTcp *tcp = tc_connect("localhost", scriptServer_port(server), connected, sizeof connected);
    // Capture ends before the first assertion that can leave the test, so a failed connect does
    // not keep the sink installed for later tests.
    stopTranscript();
    ASSERT_NE(tcp, nullptr);
    EXPECT_STREQ(connected, "127.0.0.1");
    // The comparison is with the whole list of engine calls: the filter must be set once, and no
    // other engine double may be called while connecting.
    const std::vector<std::string> filter = {"engine: listener filter 127.0.0.1"};
    std::vector<std::string> calls;
    for (const std::string &entry : g_transcript)
        if (entry.rfind("engine: ", 0) == 0)
            calls.push_back(entry);
    EXPECT_EQ(calls, filter);
    EXPECT_NE(transcriptText().find("Traffic Cop: connecting to 127.0.0.1"), std::string::npos)
        << transcriptText();
    plat_tcpClose(&tcp);
    scriptServer_close(&server);
}

// The host is resolved once and the list kept for the command connection, which knows the host by
// its text (cut to 31 characters).
TEST(CommandConnect, TheResolutionIsKeptForTheHost) {
    char first[16] = "unchanged";
    radioHost_resolve("localhost", first, sizeof first);
    EXPECT_STREQ(first, "127.0.0.1") << "the first IPv4 address, for the listener";
    // The list is only borrowed here: the test reads it and does not free it.
    const PlatAddressList *kept = radioHost_addresses("localhost");
    ASSERT_NE(kept, nullptr);
    bool found = false;
    for (size_t i = 0; i < plat_addressCount(kept); i++) {
        PlatIPv4 address = 0;
        // The address is compared only when the entry is IPv4, so an IPv6 entry such as ::1 is
        // passed over. The value has the first octet on top: 0x7F000001 is 127.0.0.1.
        found = found || (plat_addressIPv4(kept, i, &address) && address == 0x7F000001u);
    }
    EXPECT_TRUE(found);
    struct Case {
        const char *host;
        bool kept;
    };
    const Case cases[] = {
        {"localhost", true}, {"localhos", false}, {"127.0.0.1", false}, {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(radioHost_addresses(c.host) != nullptr, c.kept) << c.host;
    EXPECT_EQ(radioHost_addresses(nullptr), nullptr);
}

} // namespace
