// TCP client and UDP sockets over the loopback interface, against a listener made with the
// system's own sockets; failure kinds from real failures and from the system's error numbers.
#include "waveform/platform/net.h"

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/os_socket.h"
#include "waveform/platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Addresses are plain numbers with the first part of the dotted form in the highest byte, so 127
// is the 7F at the front.
const PlatIPv4 kLoopback = 0x7F000001;  // 127.0.0.1
// A second loopback address lets a test tell the sender's address from the receiver's on one
// machine.
const PlatIPv4 kLoopback2 = 0x7F000002; // 127.0.0.2

// Milliseconds with their fraction, taken from the steady clock so that a change of the system
// time cannot disturb the measurement.
double elapsedMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(PlatNet, StartupCanBeCalledAgain) {
    EXPECT_TRUE(plat_netStartup());
    EXPECT_TRUE(plat_netStartup());
}

// ---- Failure kinds ----

TEST(PlatNetFailure, ClassifiesTheSystemsErrorNumbers) {
    // The table comes from the platform's test helper, as each system has its own error numbers
    // for the same failure.
    for (size_t i = 0; i < kNativeFailureCaseCount; ++i) {
        const NativeFailureCase &c = kNativeFailureCases[i];
        // Sets the system's last error by hand. Nothing may come between this and
        // plat_netLastFailure, since another system call could overwrite it.
        test_setNativeNetError(c.code);
        EXPECT_EQ(plat_netLastFailure(), c.kind) << c.name;
    }
}

// ---- Addresses ----

TEST(PlatIPv4Text, ParsesDottedQuadsOnly) {
    struct Case {
        const char *text;
        bool ok;
        PlatIPv4 address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"192.168.1.20", true, 0xC0A80114},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"", false, 0},
        {"localhost", false, 0},
        {"::1", false, 0},
    };
    for (const Case &c : cases) {
        // A recognisable start value shows that a refused text leaves the caller's address
        // untouched.
        PlatIPv4 address = 0x12345678;
        EXPECT_EQ(plat_parseIPv4(c.text, &address), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(address, c.ok ? c.address : 0x12345678u) << '"' << c.text << '"';
    }
    PlatIPv4 address;
    // A null text or a null result pointer is refused like bad text.
    EXPECT_FALSE(plat_parseIPv4(nullptr, &address));
    EXPECT_FALSE(plat_parseIPv4("1.2.3.4", nullptr));
}

TEST(PlatIPv4Text, FormatsDottedQuads) {
    struct Case {
        PlatIPv4 address;
        const char *text;
    };
    const Case cases[] = {
        {0x7F000001, "127.0.0.1"},
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0xC0A80114, "192.168.1.20"},
    };
    for (const Case &c : cases) {
        char text[16];
        plat_formatIPv4(c.address, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        PlatIPv4 back = 0;
        // Parsing the text again must give back the same number, so the two functions agree on the
        // byte order.
        EXPECT_TRUE(plat_parseIPv4(text, &back));
        EXPECT_EQ(back, c.address);
    }
}

// ---- TCP ----

struct TcpPair {
    // All three start as null, so the destructor can tell what was opened when connectPair stops
    // halfway.
    TestListener *listener = nullptr;
    TestConnection *server = nullptr;
    PlatTcp *client = nullptr;
    // Runs after a failed setup too, and after tests that closed the server side themselves. The
    // close functions get the address of each pointer and must cope with one that is already null.
    ~TcpPair() {
        plat_tcpClose(&client);
        test_connectionClose(&server, false);
        test_listenerClose(&listener);
    }
};

// Connects the client to a fresh listener through `host`.
void connectPair(TcpPair &pair, const char *host, bool ipv6) {
    // The listener takes whatever free port the system gives it and reports it here, so tests do
    // not collide over a fixed port.
    uint16_t port = 0;
    pair.listener = test_listen(ipv6, &port);
    // A failed ASSERT leaves this helper only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_NE(pair.listener, nullptr);
    ASSERT_NE(port, 0);
    NetFailure failure = NET_FAILURE_OTHER;
    bool resolved = false;
    // Connecting before the accept works in a single thread, because the system completes the
    // connection for a listening socket by itself.
    pair.client = plat_tcpConnect(host, port, &failure, &resolved);
    ASSERT_NE(pair.client, nullptr) << host << " failure " << failure;
    EXPECT_TRUE(resolved);
    pair.server = test_accept(pair.listener);
    ASSERT_NE(pair.server, nullptr);
}

TEST(PlatTcp, SendAndReceiveRoundTrip) {
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "127.0.0.1", false));
    const char request[] = "C1|ping\n";
    NetFailure failure = NET_FAILURE_OTHER;
    // Sends the text without its terminating zero. The array seen is one byte longer and filled
    // with zeros, so it still ends as a string.
    ASSERT_TRUE(plat_tcpSend(pair.client, request, strlen(request), &failure));
    char seen[sizeof request] = {};
    ASSERT_EQ(test_recvAll(pair.server, seen, strlen(request)), strlen(request));
    EXPECT_STREQ(seen, request);

    const char reply[] = "R1|0|\n";
    ASSERT_TRUE(test_send(pair.server, reply, strlen(reply)));
    std::string got;
    // TCP keeps no message borders, so the reply may come in pieces and is collected until
    // complete. A closed or failed connection gives 0 or less and ends the test instead of
    // looping.
    while (got.size() < strlen(reply)) {
        char buffer[64];
        long n = plat_tcpRecv(pair.client, buffer, sizeof buffer, &failure);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, reply);
}

TEST(PlatTcp, LargeSendArrivesWhole) {
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "127.0.0.1", false));
    // 4 MiB, meant to be more than the socket buffers take at once.
    std::string big(4u << 20, '\0');
    // A repeating alphabet instead of one letter, so that lost, doubled or swapped pieces show up
    // in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    // Lives on this test's stack and is used by the sending thread, so the thread must be joined
    // before the test returns.
    struct Sender {
        PlatTcp *client;
        const std::string *data;
        bool ok;
    } sender = {pair.client, &big, false};
    // The peer reads while the client sends, so partial sends have to be resumed.
    PlatThread *thread = plat_threadStart(
        [](void *raw) {
            Sender *s = static_cast<Sender *>(raw);
            s->ok = plat_tcpSend(s->client, s->data->data(), s->data->size(), nullptr);
        },
        &sender);
    ASSERT_NE(thread, nullptr);
    std::string got(big.size(), '\0');
    // An EXPECT and not an ASSERT: leaving here would skip the join while the thread still uses
    // sender and the client.
    EXPECT_EQ(test_recvAll(pair.server, &got[0], got.size()), big.size());
    plat_threadJoin(&thread);
    // ok is written by the thread and may be read only after the join.
    EXPECT_TRUE(sender.ok);
    // Compares inside EXPECT_TRUE so that a failure does not print both 4 MiB strings.
    EXPECT_TRUE(got == big);
}

TEST(PlatTcp, ReceiveReturnsZeroWhenThePeerCloses) {
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "127.0.0.1", false));
    test_connectionClose(&pair.server, false);
    char buffer[16];
    // 0 means the peer closed in the normal way, as opposed to -1 for a failure.
    EXPECT_EQ(plat_tcpRecv(pair.client, buffer, sizeof buffer, nullptr), 0);
}

TEST(PlatTcp, ResetByThePeerIsClassified) {
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "127.0.0.1", false));
    // true breaks the connection off with a reset instead of closing it in order, so the next
    // receive fails rather than reporting the end of the stream.
    test_connectionClose(&pair.server, true);
    char buffer[16];
    NetFailure failure = NET_FAILURE_OTHER;
    long n = plat_tcpRecv(pair.client, buffer, sizeof buffer, &failure);
    // Skips only for the one result that differs under Wine. Any other value still goes through
    // the checks below.
    if (test_runningUnderWine() && n == 0)
        GTEST_SKIP() << "Wine reports a reset connection as closed";
    EXPECT_EQ(n, -1);
    EXPECT_EQ(failure, NET_FAILURE_CONNECTION_RESET);
}

// Shared between the test and its receiving thread. The thread fills in result and returned, and
// the test reads them after the join.
struct BlockedReceive {
    PlatTcp *client;
    long result;
    Clock::time_point returned;
};

TEST(PlatTcp, ShutdownEndsABlockedReceive) {
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "127.0.0.1", false));
    // 99 is no possible outcome of this receive, so a result that was never written fails the
    // check.
    BlockedReceive receive = {pair.client, 99, {}};
    PlatThread *thread = plat_threadStart(
        [](void *raw) {
            BlockedReceive *r = static_cast<BlockedReceive *>(raw);
            char buffer[16];
            // The peer sends nothing, so this call blocks until the shutdown in the other thread.
            r->result = plat_tcpRecv(r->client, buffer, sizeof buffer, nullptr);
            r->returned = Clock::now();
        },
        &receive);
    ASSERT_NE(thread, nullptr);
    // Gives the thread time to get into the receive. Without it the shutdown could come first and
    // the test would not cover a blocked call.
    plat_sleepMs(100);
    Clock::time_point shut = Clock::now();
    // Shuts the connection down but does not close it: the thread is still using the socket, which
    // is closed by the destructor after the join.
    plat_tcpShutdown(pair.client);
    plat_threadJoin(&thread);
    // Both an ordinary end (0) and a failure (-1) are accepted. What matters is that the receive
    // returns, and soon.
    EXPECT_LE(receive.result, 0);
    double tookMs = std::chrono::duration<double, std::milli>(receive.returned - shut).count();
    EXPECT_LT(tookMs, 2000);
}

TEST(PlatTcp, ConnectsByName) {
    TcpPair pair;
    // The name can stand for an IPv6 and an IPv4 address, while the listener is on IPv4 only, so
    // the connect has to reach the one that answers.
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "localhost", false));
    ASSERT_TRUE(plat_tcpSend(pair.client, "x", 1, nullptr));
    char c = 0;
    EXPECT_EQ(test_recvAll(pair.server, &c, 1), 1u);
    EXPECT_EQ(c, 'x');
}

TEST(PlatTcp, ConnectsToAnIPv6Literal) {
    uint16_t port = 0;
    // Tries an IPv6 listener first, so that a system without IPv6 skips the test instead of
    // failing it. The probe is closed again because connectPair opens its own.
    TestListener *probe = test_listen(true, &port);
    if (!probe)
        GTEST_SKIP() << "no IPv6 loopback on this system";
    test_listenerClose(&probe);
    TcpPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, "::1", true));
    ASSERT_TRUE(plat_tcpSend(pair.client, "6", 1, nullptr));
    char c = 0;
    EXPECT_EQ(test_recvAll(pair.server, &c, 1), 1u);
    EXPECT_EQ(c, '6');
}

TEST(PlatTcp, RefusedConnectionIsClassified) {
    uint16_t port = 0;
    // Opening and closing a listener yields a port number that was free a moment ago, so a connect
    // to it should be refused.
    TestListener *listener = test_listen(false, &port);
    ASSERT_NE(listener, nullptr);
    test_listenerClose(&listener); // nobody listens on the port now
    NetFailure failure = NET_FAILURE_OTHER;
    bool resolved = false;
    PlatTcp *client = plat_tcpConnect("127.0.0.1", port, &failure, &resolved);
    EXPECT_EQ(client, nullptr);
    // resolved tells the two kinds of failure apart: the address was fine, only the connection
    // failed.
    EXPECT_TRUE(resolved);
    EXPECT_EQ(failure, NET_FAILURE_CONNECTION_REFUSED);
    // The system's last error must still be the refusal after the connect has cleaned up, so
    // closing the failed socket may not overwrite it.
    EXPECT_EQ(plat_netLastFailure(), NET_FAILURE_CONNECTION_REFUSED);
    // The number is the same on every platform the test runs on, not the system's own error
    // number.
    EXPECT_EQ(netFailure_errno(failure), 107);
    plat_tcpClose(&client);
}

TEST(PlatTcp, UnresolvableNameReportsNotResolved) {
    // Names under .invalid are reserved and never resolve.
    const char *hosts[] = {"no-such-host.invalid", ""};
    for (const char *host : hosts) {
        // Both outputs start with the opposite of what is expected, so a connect that forgets to
        // write them fails the test.
        NetFailure failure = NET_FAILURE_CONNECTION_REFUSED;
        bool resolved = true;
        EXPECT_EQ(plat_tcpConnect(host, 4992, &failure, &resolved), nullptr) << host;
        EXPECT_FALSE(resolved) << '"' << host << '"';
        EXPECT_NE(failure, NET_FAILURE_CONNECTION_REFUSED) << '"' << host << '"';
    }
    NetFailure failure = NET_FAILURE_CONNECTION_REFUSED;
    // The resolved output is optional: a null pointer is accepted and the failure is still
    // reported.
    EXPECT_EQ(plat_tcpConnect("no-such-host.invalid", 4992, &failure, nullptr), nullptr);
    EXPECT_EQ(failure, NET_FAILURE_OTHER);
}

TEST(PlatTcp, MissingSocketIsAnInvalidArgument) {
    NetFailure failure = NET_FAILURE_OTHER;
    // A null socket is reported as an invalid argument without any system call having failed, so
    // the kind has to come from the function's own check.
    EXPECT_FALSE(plat_tcpSend(nullptr, "x", 1, &failure));
    EXPECT_EQ(failure, NET_FAILURE_INVALID_ARGUMENT);
    char buffer[4];
    // Set back before each call, otherwise the value left by the call before would hide a missing
    // write.
    failure = NET_FAILURE_OTHER;
    EXPECT_EQ(plat_tcpRecv(nullptr, buffer, sizeof buffer, &failure), -1);
    EXPECT_EQ(failure, NET_FAILURE_INVALID_ARGUMENT);
    // Shutdown and close do nothing for a missing socket. Close accepts both a pointer to null and
    // null itself, which lets destructors call it without checks.
    plat_tcpShutdown(nullptr);
    PlatTcp *none = nullptr;
    plat_tcpClose(&none);
    plat_tcpClose(nullptr);
}

// ---- UDP ----

struct UdpSockets {
    PlatUdp *a = nullptr;
    PlatUdp *b = nullptr;
    // One test closes b early, so this relies on plat_udpClose having set the pointer to null.
    ~UdpSockets() {
        plat_udpClose(&a);
        plat_udpClose(&b);
    }
};

TEST(PlatUdp, EphemeralPortIsNonzeroAndStable) {
    UdpSockets s;
    NetFailure failure = NET_FAILURE_OTHER;
    // Port 0 asks the system for a free port, which plat_udpLocalPort then has to report in place
    // of the 0.
    s.a = plat_udpBind(kLoopback, 0, &failure);
    ASSERT_NE(s.a, nullptr) << failure;
    uint16_t port = plat_udpLocalPort(s.a);
    EXPECT_NE(port, 0);
    EXPECT_EQ(plat_udpLocalPort(s.a), port);
    EXPECT_EQ(plat_udpLocalPort(nullptr), 0);
}

TEST(PlatUdp, DatagramCarriesItsSourceAddressAndPort) {
    UdpSockets s;
    s.a = plat_udpBind(kLoopback2, 0, nullptr); // sender on 127.0.0.2
    s.b = plat_udpBind(kLoopback, 0, nullptr);  // receiver on 127.0.0.1
    ASSERT_NE(s.a, nullptr);
    ASSERT_NE(s.b, nullptr);
    uint16_t portA = plat_udpLocalPort(s.a);
    uint16_t portB = plat_udpLocalPort(s.b);
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);

    const char datagram[] = "vita packet";
    // sizeof counts the terminating zero, so 12 bytes go out and the receiver can compare the
    // buffer as a string.
    EXPECT_EQ(plat_udpSendTo(s.a, datagram, sizeof datagram, kLoopback, portB, nullptr),
              static_cast<long>(sizeof datagram));
    NetFailure failure = NET_FAILURE_OTHER;
    // Waiting first with a limit of 5 s makes a missing datagram fail the test, where a plain
    // receive could block for ever.
    ASSERT_EQ(plat_udpWaitReadable(s.b, 5000, &failure), 1);
    char buffer[64] = {};
    PlatIPv4 source = 0;
    uint16_t sourcePort = 0;
    ASSERT_EQ(plat_udpRecvFrom(s.b, buffer, sizeof buffer, &source, &sourcePort, &failure),
              static_cast<long>(sizeof datagram));
    EXPECT_STREQ(buffer, datagram);
    // Under Wine the sender is really bound to 0.0.0.0, so its datagrams leave from 127.0.0.1.
    EXPECT_EQ(source, test_runningUnderWine() ? kLoopback : kLoopback2);
    EXPECT_EQ(sourcePort, portA);

    // The port read back is the one to answer to.
    EXPECT_EQ(plat_udpSendTo(s.b, "ack", 3, source, sourcePort, nullptr), 3);
    ASSERT_EQ(plat_udpWaitReadable(s.a, 5000, nullptr), 1);
    PlatIPv4 replySource = 0;
    uint16_t replyPort = 0;
    // The buffer still holds the first datagram behind these 3 bytes, and the reply has no
    // terminating zero, so only 3 bytes are compared.
    EXPECT_EQ(plat_udpRecvFrom(s.a, buffer, sizeof buffer, &replySource, &replyPort, nullptr), 3);
    EXPECT_EQ(memcmp(buffer, "ack", 3), 0);
    EXPECT_EQ(replySource, kLoopback);
    EXPECT_EQ(replyPort, portB);
}

TEST(PlatUdp, LongDatagramIsTruncatedToTheBuffer) {
    UdpSockets s;
    s.a = plat_udpBind(kLoopback, 0, nullptr);
    s.b = plat_udpBind(kLoopback, 0, nullptr);
    ASSERT_NE(s.a, nullptr);
    ASSERT_NE(s.b, nullptr);
    char datagram[100];
    for (size_t i = 0; i < sizeof datagram; ++i)
        datagram[i] = static_cast<char>(i);
    ASSERT_EQ(
        plat_udpSendTo(s.a, datagram, sizeof datagram, kLoopback, plat_udpLocalPort(s.b), nullptr),
        100);
    ASSERT_EQ(plat_udpWaitReadable(s.b, 5000, nullptr), 1);
    char buffer[10] = {};
    PlatIPv4 source = 0;
    // 10 of the 100 bytes fit. The call must return 10 on every system, although Windows reports a
    // datagram that is too long as an error. The source port is not asked for, which is allowed.
    EXPECT_EQ(plat_udpRecvFrom(s.b, buffer, sizeof buffer, &source, nullptr, nullptr), 10);
    EXPECT_EQ(memcmp(buffer, datagram, 10), 0);
    EXPECT_EQ(source, kLoopback);
    // A timeout of 0 only looks and does not wait. Unlike with TCP, the unread 90 bytes are not
    // kept for the next receive.
    EXPECT_EQ(plat_udpWaitReadable(s.b, 0, nullptr), 0) << "the rest of the datagram is gone";
}

TEST(PlatUdp, WaitReadableTimesOutWhenNothingIsSent) {
    UdpSockets s;
    s.a = plat_udpBind(kLoopback, 0, nullptr);
    ASSERT_NE(s.a, nullptr);
    const uint32_t cases[] = {0, 200};
    // 0 is a plain look at the socket, 200 a real wait.
    for (uint32_t timeoutMs : cases) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(plat_udpWaitReadable(s.a, timeoutMs, nullptr), 0) << timeoutMs;
        double took = elapsedMs(start);
        // The wait may end up to a tenth early, as system timers are coarse: 180 ms are enough for
        // 200. The upper limit is wide for busy machines, 2050 ms for 200 and 50 ms for 0.
        EXPECT_GE(took * 10, timeoutMs * 9.0) << timeoutMs;
        EXPECT_LT(took, timeoutMs * 10.0 + 50) << timeoutMs;
    }
}

TEST(PlatUdp, SendToAPortNobodyListensOnDoesNotBreakReceiving) {
    UdpSockets s;
    s.a = plat_udpBind(kLoopback, 0, nullptr);
    s.b = plat_udpBind(kLoopback, 0, nullptr);
    ASSERT_NE(s.a, nullptr);
    ASSERT_NE(s.b, nullptr);
    // The port has to be read before the socket is closed. After that it is a number nobody
    // listens on.
    uint16_t deadPort = plat_udpLocalPort(s.b);
    plat_udpClose(&s.b);
    // Sending succeeds all the same, because UDP does not learn at this point whether anybody is
    // there.
    EXPECT_EQ(plat_udpSendTo(s.a, "x", 1, kLoopback, deadPort, nullptr), 1);
    plat_sleepMs(50); // time for a "port unreachable" to come back
    // The answer to the lost datagram must not make the socket look readable or failed. Windows
    // would otherwise report it as a reset connection on a later receive.
    EXPECT_EQ(plat_udpWaitReadable(s.a, 0, nullptr), 0);
    // The socket sends to its own port, which shows that it can still both send and receive.
    EXPECT_EQ(plat_udpSendTo(s.a, "y", 1, kLoopback, plat_udpLocalPort(s.a), nullptr), 1);
    ASSERT_EQ(plat_udpWaitReadable(s.a, 5000, nullptr), 1);
    char c = 0;
    EXPECT_EQ(plat_udpRecvFrom(s.a, &c, 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(c, 'y');
}

TEST(PlatUdp, BindingAPortInUseIsClassified) {
    UdpSockets s;
    s.a = plat_udpBind(kLoopback, 0, nullptr);
    ASSERT_NE(s.a, nullptr);
    NetFailure failure = NET_FAILURE_OTHER;
    // The first socket still holds this address and port, so the second bind has to fail and
    // return null.
    s.b = plat_udpBind(kLoopback, plat_udpLocalPort(s.a), &failure);
    EXPECT_EQ(s.b, nullptr);
    EXPECT_EQ(failure, NET_FAILURE_ADDRESS_IN_USE);
    // Like the refused connection, this has one fixed number for all platforms.
    EXPECT_EQ(netFailure_errno(failure), 100);
}

TEST(PlatUdp, MissingSocketIsAnInvalidArgument) {
    NetFailure failure = NET_FAILURE_OTHER;
    // -1 is a failure, while 0 would mean that the time ran out, so a missing socket cannot be
    // mistaken for a quiet one.
    EXPECT_EQ(plat_udpWaitReadable(nullptr, 0, &failure), -1);
    EXPECT_EQ(failure, NET_FAILURE_INVALID_ARGUMENT);
    char buffer[4];
    failure = NET_FAILURE_OTHER;
    EXPECT_EQ(plat_udpRecvFrom(nullptr, buffer, sizeof buffer, nullptr, nullptr, &failure), -1);
    EXPECT_EQ(failure, NET_FAILURE_INVALID_ARGUMENT);
    failure = NET_FAILURE_OTHER;
    EXPECT_EQ(plat_udpSendTo(nullptr, "x", 1, kLoopback, 9, &failure), -1);
    EXPECT_EQ(failure, NET_FAILURE_INVALID_ARGUMENT);
    PlatUdp *none = nullptr;
    plat_udpClose(&none);
    plat_udpClose(nullptr);
}

} // namespace
