// Stream listener on real UDP sockets over loopback: the radio is 127.0.0.21, a foreign host
// 127.0.0.22. The engine, the registration and the service stop are fakes defined here: accepted
// descriptors are collected, the input stream ids are set by each test, a stop is recorded and its
// thread parked.
// Under Wine a socket bound to 127.0.0.x sends from 127.0.0.1, so the test learns the address the
// listener sees from each socket; where both look alike, the foreign host is simulated by aiming
// the listener at an address nothing sends from.
#include "waveform/stream/stream_listener.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/stream/stream_test_support.h"
#include "tests/support/loopback.h"
#include "waveform/engine/engine.h"
#include "waveform/platform/net.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/registration.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/vita_output.h"

namespace {

const PlatIPv4 kRadio = 0x7F000015;   // 127.0.0.21
const PlatIPv4 kForeign = 0x7F000016; // 127.0.0.22
const uint32_t kRxIn = 0x84000001;
const uint32_t kTxIn = 0x84000002;
const auto kWait = std::chrono::seconds(10); // bound for a datagram to cross loopback

std::atomic<bool> g_idsValid{true};
std::atomic<int> g_lookupsWhileUnregistered{0};

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<BufferDescriptor *> g_queued; // guarded by g_mutex
std::string g_stopReason;                 // guarded by g_mutex

// Waits until `count` descriptors were queued (or the bound passes) and takes them.
std::vector<BufferDescriptor *> takeQueued(size_t count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_arrived.wait_for(lock, kWait, [&] { return g_queued.size() >= count; });
    std::vector<BufferDescriptor *> taken;
    taken.swap(g_queued);
    return taken;
}

void destroyAll(std::vector<BufferDescriptor *> &descriptors) {
    for (BufferDescriptor *&d : descriptors)
        bufferDescriptor_destroy(&d);
    descriptors.clear();
}

} // namespace

void dstarEngine_enqueuePacket(BufferDescriptor *descriptor) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queued.push_back(descriptor);
    g_arrived.notify_all();
}

int streamKindOf(uint32_t streamId) {
    if (!g_idsValid.load()) {
        g_lookupsWhileUnregistered++;
        return STREAM_KIND_NONE;
    }
    if (streamId == kRxIn)
        return STREAM_KIND_RX;
    return streamId == kTxIn ? STREAM_KIND_TX : STREAM_KIND_NONE;
}

StreamIds registeredStreamIds() {
    StreamIds ids = {};
    ids.rxStreamIn = kRxIn;
    ids.txStreamIn = kTxIn;
    ids.valid = g_idsValid.load();
    return ids;
}

[[noreturn]] void tc_stopWithReason(const char *reason) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_stopReason = reason ? reason : "";
    }
    for (;;)
        plat_sleepMs(1000);
}

[[noreturn]] void tc_stop() {
    tc_stopWithReason("unspecified");
}

namespace {

// Runs first (tests run in file order), before any listener is up.
TEST(StreamListenerInit, BadAddressFailsWithOneWholeLine) {
    struct Case {
        const char *address;
        const char *line;
    } cases[] = {
        {nullptr, "Vita Listener Init: Opening socket...failed! invalid radio IPv4 address ''\n"},
        {"", "Vita Listener Init: Opening socket...failed! invalid radio IPv4 address ''\n"},
        {"radio.local",
         "Vita Listener Init: Opening socket...failed! invalid radio IPv4 address 'radio.local'\n"},
        {"127.0.0.256",
         "Vita Listener Init: Opening socket...failed! invalid radio IPv4 address '127.0.0.256'\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(hal_listenerInit(c.address)) << c.line;
        EXPECT_EQ(log.text(), c.line);
        EXPECT_EQ(hal_listenerPort(), 0);
    }
    LogCapture log;
    const uint8_t byte = 0;
    EXPECT_FALSE(hal_listenerSend(&byte, 1, kRadio, 9)) << "no socket yet";
    EXPECT_EQ(log.text(), "VITA output unavailable: listener socket is not ready\n");
}

class StreamListener : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        radio_ = plat_udpBind(kRadio, 0, nullptr);
        foreign_ = plat_udpBind(kForeign, 0, nullptr);
        radioSeen_ = seenAddress(radio_);
        foreignSeen_ = seenAddress(foreign_);
        plat_envSet("CORVANE_DSTAR_DIAG_VITA_TIMING", "yes");
        LogCapture log;
        initResult_ = initListener(radioSeen_);
        initText_ = log.text();
    }
    static void TearDownTestSuite() {
        hal_listenerShutdown();
        plat_udpClose(&radio_);
        plat_udpClose(&foreign_);
    }
    void SetUp() override {
        ASSERT_NE(radio_, nullptr);
        ASSERT_NE(foreign_, nullptr);
        ASSERT_NE(radioSeen_, 0u);
        ASSERT_TRUE(initResult_) << initText_;
        g_idsValid = true;
    }

    // The source address a receiver on loopback sees for datagrams from `socket` (0 on failure).
    static PlatIPv4 seenAddress(PlatUdp *socket) {
        PlatUdp *peer = plat_udpBind(kRadio, 0, nullptr);
        PlatIPv4 source = 0;
        const uint8_t probe = 1;
        if (peer && socket &&
            plat_udpSendTo(socket, &probe, 1, kRadio, plat_udpLocalPort(peer), nullptr) == 1 &&
            plat_udpWaitReadable(peer, 10000, nullptr) == 1) {
            uint8_t byte;
            if (plat_udpRecvFrom(peer, &byte, 1, &source, nullptr, nullptr) != 1)
                source = 0;
        }
        plat_udpClose(&peer);
        return source;
    }
    static bool initListener(PlatIPv4 radio) {
        char text[16];
        plat_formatIPv4(radio, text, sizeof text);
        return hal_listenerInit(text);
    }

    static void send(PlatUdp *from, const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(
            plat_udpSendTo(from, bytes.data(), bytes.size(), kRadio, hal_listenerPort(), nullptr),
            static_cast<long>(bytes.size()));
    }
    // A valid packet on `stream` with `count`, its payload a ramp from `first`.
    static std::vector<uint8_t> packet(uint32_t stream, uint32_t count, uint32_t first,
                                       uint32_t integer = 1700000000, uint64_t fractional = 0) {
        TestPacket p;
        p.streamId = stream;
        p.header = testHeaderWithCount(p.header, count);
        p.sampleWord = first;
        p.integer = integer;
        p.fractionalHigh = static_cast<uint32_t>(fractional >> 32);
        p.fractionalLow = static_cast<uint32_t>(fractional);
        return testPacketBytes(p, true);
    }

    static bool initResult_;
    static std::string initText_;
    static PlatUdp *radio_;
    static PlatUdp *foreign_;
    static PlatIPv4 radioSeen_;
    static PlatIPv4 foreignSeen_;
};

bool StreamListener::initResult_ = false;
std::string StreamListener::initText_;
PlatUdp *StreamListener::radio_ = nullptr;
PlatUdp *StreamListener::foreign_ = nullptr;
PlatIPv4 StreamListener::radioSeen_ = 0;
PlatIPv4 StreamListener::foreignSeen_ = 0;

// The bound port, then what the listener thread was granted (from the thread itself, so not
// "unknown"), each a whole line.
TEST_F(StreamListener, InitPrintsWholeLinesAndBindsAPort) {
    ASSERT_NE(hal_listenerPort(), 0);
    const std::string first =
        "Vita Listener Init: Opening socket...binding port=" + std::to_string(hal_listenerPort()) +
        "\n";
    const std::string second = "CORVANE_DV_DIAG thread_priority thread=listener granted=";
    ASSERT_EQ(initText_.substr(0, first.size() + second.size()), first + second) << initText_;
    const std::string granted = initText_.substr(first.size() + second.size());
    EXPECT_EQ(std::count(initText_.begin(), initText_.end(), '\n'), 2) << initText_;
    EXPECT_EQ(granted.back(), '\n');
    EXPECT_NE(granted, "unknown\n");
}

TEST_F(StreamListener, AcceptedPacketArrivesWithItsMetadata) {
    LogCapture log;
    std::vector<uint8_t> bytes = packet(kRxIn, 7, 0x3E000000, 1700000123, 0x0000003A35294400ull);
    const uint64_t before = plat_monotonicNs();
    send(radio_, bytes);
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u) << log.text();
    BufferDescriptor *d = got[0];
    EXPECT_EQ(d->stream_id, kRxIn);
    EXPECT_EQ(d->num_samples, 128u);
    EXPECT_EQ(d->sample_size, 8u);
    EXPECT_EQ(d->timestamp_int, 1700000123u);
    EXPECT_EQ(d->timestamp_frac_hi, 0x3Au);
    EXPECT_EQ(d->timestamp_frac_lo, 0x35294400u);
    EXPECT_EQ(d->vita_header, 0x18670107u);
    EXPECT_EQ(d->vita_packet_count, 7u);
    EXPECT_EQ(d->missing_packets, 0u);
    EXPECT_GE(d->arrival_monotonic_ns, before);
    EXPECT_EQ(memcmp(d->buf_ptr, bytes.data() + 28, 1024), 0) << "payload copied unchanged";
    destroyAll(got);
    EXPECT_EQ(log.linesWith("vita_input_first stream=0x84000001 count=7 timestamp=250000000000 "
                            "samples=128")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(log.linesWith("vita_timing_first stream=0x84000001 count=7 integer=1700000123 "
                            "fractional=250000000000 expected_us=5333.333")
                  .size(),
              1u)
        << log.text();
}

TEST_F(StreamListener, InvalidPacketsAreDroppedSilently) {
    std::vector<std::vector<uint8_t>> invalid;
    TestPacket nan;
    nan.streamId = kRxIn;
    std::vector<uint8_t> nanBytes = testPacketBytes(nan);
    testPutBe32(&nanBytes[28 + 40 * 4], 0x7FC00000);
    invalid.push_back(nanBytes);
    TestPacket longer;
    longer.streamId = kRxIn;
    longer.length = 1056;
    invalid.push_back(testPacketBytes(longer));
    TestPacket otherStream;
    otherStream.streamId = 0x84000003;
    invalid.push_back(testPacketBytes(otherStream));
    TestPacket wrongClass;
    wrongClass.streamId = kRxIn;
    wrongClass.classWord = 0x534C03E4;
    invalid.push_back(testPacketBytes(wrongClass));
    invalid.push_back(std::vector<uint8_t>(20, 0x18));

    LogCapture log;
    for (const std::vector<uint8_t> &bytes : invalid)
        send(radio_, bytes);
    send(radio_, packet(kRxIn, 8, 0x11111111)); // a marker after them (same socket, in order)
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u) << "only the marker is queued";
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x11111111u);
    destroyAll(got);
    EXPECT_TRUE(log.linesWith("error").empty()) << log.text();
}

// The receive buffer is reused as it is: after a valid packet, datagrams that are a cut copy of
// it (the rest of the buffer still holds its bytes) or longer than the buffer (cut short by the
// socket; on Windows the WSAEMSGSIZE path) must be judged by the length received alone.
TEST_F(StreamListener, CutAndOversizeDatagramsAfterAValidOneAreDropped) {
    LogCapture log;
    std::vector<uint8_t> valid = packet(kRxIn, 9, 0x22222222);
    send(radio_, valid);
    std::vector<BufferDescriptor *> first = takeQueued(1);
    ASSERT_EQ(first.size(), 1u) << log.text();
    destroyAll(first);

    struct Case {
        size_t length;
        const char *why;
    };
    const Case cases[] = {
        {1051, "one byte short; the buffer's next byte is left from the valid packet"},
        {28, "the header alone"},
        {1053, "one byte over"},
        {1514, "exactly the receive buffer"},
        {2000, "longer than the receive buffer, its first 1052 bytes a valid packet"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = valid;
        bytes.resize(c.length, 0);
        send(radio_, bytes);
    }
    send(radio_, packet(kRxIn, 10, 0x33333333)); // a marker after them (same socket, in order)
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u) << "only the marker is queued";
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x33333333u);
    EXPECT_EQ(got[0]->vita_packet_count, 10u);
    destroyAll(got);
    EXPECT_TRUE(log.linesWith("error").empty()) << log.text();
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_stopReason, "") << "the service was not stopped";
}

TEST_F(StreamListener, EmptyDatagramDoesNotEndTheListener) {
    LogCapture log;
    send(radio_, {});
    send(radio_, {});
    send(radio_, packet(kRxIn, 11, 0x44444444));
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u) << "the listener still receives after empty datagrams";
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x44444444u);
    destroyAll(got);
    EXPECT_TRUE(log.linesWith("_hal_ListenerLoop").empty()) << log.text();
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_stopReason, "") << "the service was not stopped";
}

TEST_F(StreamListener, ForeignSourceIsRejectedWithARateLimitedLine) {
    // Natively 127.0.0.22 is the foreign host. Where it looks like the radio (Wine), the listener
    // is aimed at 127.0.0.29 for this test and the radio's socket plays the foreign host.
    PlatUdp *from = foreign_;
    PlatIPv4 fromSeen = foreignSeen_;
    const bool aimElsewhere = foreignSeen_ == radioSeen_;
    if (aimElsewhere) {
        ASSERT_TRUE(initListener(0x7F00001D)); // 127.0.0.29
        from = radio_;
        fromSeen = radioSeen_;
    }
    LogCapture log;
    ASSERT_EQ(hal_listenerRejectedCount(), 0u) << "no foreign datagram before this test";
    std::vector<uint8_t> good = packet(kRxIn, 12, 0x55555555);
    // In bursts that the socket buffer holds, each waited for, so none is lost on the way.
    for (uint64_t sent = 0; sent < 1000;) {
        for (int i = 0; i < 50; i++, sent++)
            send(from, good);
        for (int i = 0; i < 2000 && hal_listenerRejectedCount() < sent; i++)
            plat_sleepMs(5);
        ASSERT_EQ(hal_listenerRejectedCount(), sent);
    }
    char ip[16];
    snprintf(ip, sizeof ip, "0x%08X", fromSeen);
    std::vector<std::string> lines = log.linesWith("rejected_udp_source");
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_EQ(lines[0], std::string("CORVANE_DV_DIAG rejected_udp_source ip=") + ip + " count=1\n");
    EXPECT_EQ(lines[1],
              std::string("CORVANE_DV_DIAG rejected_udp_source ip=") + ip + " count=1000\n");
    EXPECT_TRUE(takeQueued(0).empty()) << "nothing from the foreign host was queued";
    if (aimElsewhere) {
        ASSERT_TRUE(initListener(radioSeen_));
    }
    send(radio_, packet(kRxIn, 13, 0x66666666));
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u) << "only the radio's packet is queued";
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x66666666u);
    destroyAll(got);
}

TEST_F(StreamListener, BeforeRegistrationNothingMatches) {
    g_lookupsWhileUnregistered = 0;
    g_idsValid = false;
    send(radio_, packet(kRxIn, 9, 0x22222222));
    // Once the listener asked for the stream's kind, it has dropped the packet.
    for (int i = 0; i < 2000 && g_lookupsWhileUnregistered.load() == 0; i++)
        plat_sleepMs(5);
    ASSERT_EQ(g_lookupsWhileUnregistered.load(), 1);
    g_idsValid = true; // the registration finishes
    send(radio_, packet(kRxIn, 10, 0x33333333));
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x33333333u)
        << "the packet sent before registration was dropped";
    destroyAll(got);
}

TEST_F(StreamListener, ContinuityOfTheTransmitStream) {
    LogCapture log;
    const uint32_t counts[] = {14, 15, 2, 3, 3};
    for (uint32_t c : counts)
        send(radio_, packet(kTxIn, c, 0x3F000000));
    std::vector<BufferDescriptor *> got = takeQueued(5);
    ASSERT_EQ(got.size(), 5u) << "gaps and duplicates are still queued";
    const uint32_t missing[] = {0, 0, 2, 0, 0};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(got[i]->vita_packet_count, counts[i]) << i;
        EXPECT_EQ(got[i]->missing_packets, missing[i]) << i;
    }
    destroyAll(got);
    EXPECT_EQ(log.linesWith("vita_input_gap stream=0x84000002 expected=0 received=2 missing=2 "
                            "timestamp=0")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(log.linesWith("vita_input_duplicate stream=0x84000002 expected=4 received=3 "
                            "timestamp=0")
                  .size(),
              1u)
        << log.text();
}

// A burst of reordered packets: every one is a gap or a duplicate, but the lines are the first
// five and every 100th of each kind (the counts run since the listener started, so earlier tests'
// gaps count too), each with its count.
TEST_F(StreamListener, GapAndDuplicateLinesAreRateLimited) {
    LogCapture log;
    // Counts 0, 2, 2, 4, 4, ...: a gap and a duplicate alternate; 210 of each.
    std::vector<uint32_t> counts = {0};
    for (uint32_t i = 1; i <= 210; i++) {
        counts.push_back((2 * i) & 0xF);
        counts.push_back((2 * i) & 0xF);
    }
    for (size_t start = 0; start < counts.size(); start += 50) {
        const size_t end = std::min(counts.size(), start + 50);
        for (size_t i = start; i < end; i++)
            send(radio_, packet(kTxIn, counts[i], 0x3F000000));
        std::vector<BufferDescriptor *> got = takeQueued(end - start);
        ASSERT_EQ(got.size(), end - start);
        destroyAll(got); // the queue holds 128: take them as they come
    }
    for (const char *kind : {"vita_input_gap ", "vita_input_duplicate "}) {
        std::vector<unsigned long> seen;
        for (const std::string &line : log.linesWith(kind)) {
            const size_t at = line.rfind(" lines=");
            ASSERT_NE(at, std::string::npos) << line;
            seen.push_back(std::stoul(line.substr(at + 7)));
        }
        EXPECT_LE(seen.size(), 7u) << kind << log.text();
        for (unsigned long count : seen)
            EXPECT_TRUE(count <= 5 || count % 100 == 0) << kind << "count=" << count;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 100ul), 1) << kind << log.text();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 200ul), 1) << kind << log.text();
    }
}

// Packets as a network delivers them: swapped pairs are put back in place before they are queued,
// and the timestamps count a loss of 16 that the 4-bit count reads as in sequence.
TEST_F(StreamListener, ReorderedAndLostPacketsInTimeOrder) {
    struct Sent {
        uint32_t count;
        int64_t place; // packet periods after the first; -1: no timestamp
    };
    struct Case {
        std::vector<Sent> sent;
        std::vector<uint32_t> queuedCounts, missing;
        const char *line; // a line that must be printed, or nullptr
        const char *why;
    };
    ASSERT_TRUE(initListener(radioSeen_)) << "a fresh start: no packet of another test before";
    // The cases follow each other on one stream and one time line.
    // clang-format off
    const Case cases[] = {
        {{{3, 0}, {4, 1}, {6, 3}, {5, 2}, {7, 4}}, {3, 4, 5, 6, 7}, {0, 0, 0, 0, 0},
         "vita_input_reordered stream=0x84000001 count=5 after=6 ", "a swapped pair, put back in place"},
        {{{8, -1}, {9, -1}, {11, -1}, {10, -1}, {12, -1}}, {8, 9, 10, 11, 12}, {0, 0, 0, 0, 0},
         "vita_input_reordered stream=0x84000001 count=10 after=11 ", "the same without timestamps"},
        {{{13, 10}, {14, 11}, {15, 28}}, {13, 14, 15}, {0, 0, 16},
         "vita_input_gap stream=0x84000001 expected=15 received=15 missing=16 ",
         "16 lost: the count reads in sequence, the timestamps tell"},
        {{{0, 29}, {1, 30}, {3, 32}, {4, 33}}, {0, 1, 3, 4}, {0, 0, 1, 0},
         "vita_input_gap stream=0x84000001 expected=2 received=3 missing=1 ", "one really lost"},
    };
    // clang-format on
    for (const Case &c : cases) {
        LogCapture log;
        for (const Sent &p : c.sent) {
            const uint64_t ps = p.place < 0 ? 0 : static_cast<uint64_t>(p.place) * 5333333333ull;
            const uint32_t seconds =
                p.place < 0 ? 0 : 1700001000u + static_cast<uint32_t>(ps / 1000000000000ull);
            send(radio_, packet(kRxIn, p.count, 0x3F000000, seconds, ps % 1000000000000ull));
        }
        std::vector<BufferDescriptor *> got = takeQueued(c.queuedCounts.size());
        ASSERT_EQ(got.size(), c.queuedCounts.size()) << c.why << "\n" << log.text();
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i]->vita_packet_count, c.queuedCounts[i]) << c.why << " #" << i;
            EXPECT_EQ(got[i]->missing_packets, c.missing[i]) << c.why << " #" << i;
        }
        destroyAll(got);
        EXPECT_EQ(log.linesWith(c.line).size(), 1u) << c.why << "\n" << log.text();
    }
}

// A repeat of the held packet goes to the engine at once, marked, ahead of the pair put in place.
TEST_F(StreamListener, RepeatOfAHeldPacketIsMarked) {
    ASSERT_TRUE(initListener(radioSeen_)) << "a fresh start: no packet of another test before";
    const uint32_t counts[] = {3, 4, 6, 6, 5, 7};
    const uint64_t places[] = {0, 1, 3, 3, 2, 4};
    for (size_t i = 0; i < 6; i++) {
        const uint64_t ps = places[i] * 5333333333ull;
        send(radio_, packet(kRxIn, counts[i], 0x3F000000, 1700002000u, ps));
    }
    std::vector<BufferDescriptor *> got = takeQueued(6);
    ASSERT_EQ(got.size(), 6u);
    const uint32_t queued[] = {3, 4, 6, 5, 6, 7};
    const bool repeated[] = {false, false, true, false, false, false};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(got[i]->vita_packet_count, queued[i]) << i;
        EXPECT_EQ(got[i]->repeated, repeated[i]) << i;
        EXPECT_EQ(got[i]->missing_packets, 0u) << i;
    }
    destroyAll(got);
}

// The filter follows the address the command connection connected to. (Only the radio's socket
// is used: under Wine every loopback socket is seen with the same source address.)
TEST_F(StreamListener, TheFilterMovesToTheConnectedAddress) {
    ASSERT_TRUE(initListener(radioSeen_)) << "a fresh start: no packet of another test before";
    LogCapture log;
    const PlatIPv4 elsewhere = 0x7F00001D; // 127.0.0.29: nobody sends from there
    hal_listenerSetRadioAddress(elsewhere);
    EXPECT_EQ(log.linesWith("Vita Listener: accepting radio audio from 127.0.0.29, the command "
                            "connection's address\n")
                  .size(),
              1u)
        << log.text();
    send(radio_, packet(kRxIn, 1, 0x11111111));
    for (int i = 0; i < 2000 && hal_listenerRejectedCount() == 0; i++)
        plat_sleepMs(5);
    EXPECT_EQ(hal_listenerRejectedCount(), 1u) << "the old address is refused";
    hal_listenerSetRadioAddress(radioSeen_);
    send(radio_, packet(kRxIn, 2, 0x22222222));
    std::vector<BufferDescriptor *> got = takeQueued(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(testGetBe32(static_cast<uint8_t *>(got[0]->buf_ptr)), 0x22222222u)
        << "only the packet sent after the move back is accepted";
    EXPECT_EQ(hal_listenerRejectedCount(), 1u);
    destroyAll(got);
}

TEST_F(StreamListener, TimingReportAfter188Intervals) {
    LogCapture log;
    const uint64_t step = 5333333333ull;
    uint64_t t = 2000000000000ull; // keeps clear of the earlier rx packets' timestamps
    // The earlier packets of this stream leave the slot mid-way; 188 more intervals from here
    // include exactly one report.
    for (int k = 0; k < 188; k += 20) {
        int burst = k + 20 <= 188 ? 20 : 188 - k;
        for (int i = 0; i < burst; i++, t += step)
            send(radio_, packet(kRxIn, static_cast<uint32_t>(k + i), 0x3F000000,
                                static_cast<uint32_t>(1800000000 + t / 1000000000000ull),
                                t % 1000000000000ull));
        std::vector<BufferDescriptor *> got = takeQueued(static_cast<size_t>(burst));
        ASSERT_EQ(got.size(), static_cast<size_t>(burst));
        destroyAll(got);
    }
    EXPECT_EQ(log.linesWith("CORVANE_DSTAR_DIAG vita_timing stream=0x84000001").size(), 1u)
        << log.text();
}

TEST_F(StreamListener, SendGoesOutFromTheListenerPort) {
    PlatUdp *peer = plat_udpBind(kRadio, 0, nullptr);
    ASSERT_NE(peer, nullptr);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(hal_listenerSend(data, sizeof data, kRadio, plat_udpLocalPort(peer)));
    ASSERT_EQ(plat_udpWaitReadable(peer, 10000, nullptr), 1);
    uint8_t received[16];
    PlatIPv4 source = 0;
    uint16_t sourcePort = 0;
    EXPECT_EQ(plat_udpRecvFrom(peer, received, sizeof received, &source, &sourcePort, nullptr), 5);
    EXPECT_EQ(memcmp(received, data, 5), 0);
    EXPECT_EQ(sourcePort, hal_listenerPort()) << "the radio sees the port it was told";
    plat_udpClose(&peer);

    LogCapture log;
    EXPECT_FALSE(hal_listenerSend(nullptr, 5, kRadio, 9));
    EXPECT_FALSE(hal_listenerSend(data, 0, kRadio, 9));
    EXPECT_EQ(log.linesWith("VITA output unavailable: listener socket is not ready").size(), 2u);
}

TEST_F(StreamListener, OutputPacketsReachTheRadioPort) {
    // The radio's fixed port, on an address of this run's own. Under Wine the port is one for all
    // loopback addresses: another run's radio simulator may hold it, whatever address it took.
    TestLoopback radio;
    const bool picked = testLoopback_pick("stream_radio_port", 0, 4991, &radio);
    if (!picked && testLoopback_udpBindTakesAllAddresses())
        GTEST_SKIP() << "UDP port 4991 is held by another run: " << radio.error;
    ASSERT_TRUE(picked) << radio.error;
    PlatUdp *radioPort = plat_udpBind(radio.address, 4991, nullptr);
    if (!radioPort) {
        char text[256];
        plat_netLastErrorText(text, sizeof text);
        FAIL() << "set-up: cannot bind " << radio.text << ":4991: " << text;
    }
    vitaOutput_init(radio.text.c_str());
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    ASSERT_NE(d, nullptr);
    d->stream_id = kRxIn;
    static_cast<float *>(d->buf_ptr)[0] = 1.0f;
    EXPECT_TRUE(vitaOutput_send(d));
    bufferDescriptor_destroy(&d);
    ASSERT_EQ(plat_udpWaitReadable(radioPort, 10000, nullptr), 1);
    uint8_t received[1514];
    PlatIPv4 source = 0;
    uint16_t sourcePort = 0;
    long length =
        plat_udpRecvFrom(radioPort, received, sizeof received, &source, &sourcePort, nullptr);
    plat_udpClose(&radioPort);
    ASSERT_EQ(length, 1052);
    EXPECT_EQ(sourcePort, hal_listenerPort());
    EXPECT_EQ(testGetBe32(received), 0x18600107u);
    EXPECT_EQ(testGetBe32(received + 4), kRxIn);
    EXPECT_EQ(testGetBe32(received + 28), 0x3F800000u) << "1.0f big-endian";
}

} // namespace
