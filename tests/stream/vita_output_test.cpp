// Stream output: packets built from descriptors, per-stream counts, the destination, refusals.
// The listener socket is replaced by a fake hal_listenerSend that records each datagram, and the
// service stop by a fake tc_stop that records the call and parks its thread.
#include "waveform/stream/vita_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/stream/stream_test_support.h"
#include "waveform/platform/thread.h"
#include "waveform/radio_link/traffic_cop.h"
#include "waveform/stream/stream_listener.h"

namespace {

// Runs the output code against fakes instead of a socket and checks the datagrams it hands over.
// Tests build a descriptor, pass it to vitaOutput_send and collect the copies the fake sender put
// into g_sent under its mutex. The destination and the packet counts live in the output code
// between tests, so most tests call vitaOutput_init first to start the counts over. The first test
// depends on running before any such call.
struct SentDatagram {
    std::vector<uint8_t> bytes;
    uint32_t ip;
    uint16_t port;
};

std::mutex g_sentMutex;
std::vector<SentDatagram> g_sent;
// What the fake sender reports. A test that sets it to false has to restore it, because later
// tests share it.
bool g_sendResult = true;
// Atomic because the stopping thread raises it while the test thread polls it.
std::atomic<int> g_stops{0};

std::vector<SentDatagram> takeSent() {
    std::lock_guard<std::mutex> lock(g_sentMutex);
    std::vector<SentDatagram> sent;
    // Swapping empties the record as it is read, so each call reports just the datagrams since the
    // previous one.
    sent.swap(g_sent);
    return sent;
}

// Returns a descriptor the caller must destroy, or null if creation fails. Pair i holds left + i
// in both channels, so samples that are shifted or out of order become visible.
BufferDescriptor *audio(uint32_t stream, uint32_t pairs, float left = 0.25f) {
    // Eight bytes per sample: a left and a right float.
    BufferDescriptor *d = bufferDescriptor_create(pairs, 8);
    if (!d)
        return nullptr;
    d->stream_id = stream;
    auto *samples = static_cast<float *>(d->buf_ptr);
    for (uint32_t i = 0; i < pairs; i++) {
        samples[2 * i] = left + static_cast<float>(i);
        samples[2 * i + 1] = left + static_cast<float>(i);
    }
    return d;
}

// Sends one descriptor of `pairs` pairs on `stream` and returns the packet count it carried, or
// -1 when nothing was sent.
int sendAndCount(uint32_t stream, uint32_t pairs = 128) {
    BufferDescriptor *d = audio(stream, pairs);
    bool ok = vitaOutput_send(d);
    // The descriptor can go before the datagram is examined, because the fake sender stored its
    // own copy of the bytes.
    bufferDescriptor_destroy(&d);
    std::vector<SentDatagram> sent = takeSent();
    // A datagram left over from an earlier check would make the size 2 and give -1, so a test must
    // drain the record before it counts.
    if (!ok || sent.size() != 1)
        return -1;
    // The packet count is bits 19 to 16 of the first header word.
    return static_cast<int>((testGetBe32(sent[0].bytes.data()) >> 16) & 0xF);
}

} // namespace

// Defined outside the unnamed namespace, since the output code has to link to this definition.
bool hal_listenerSend(const void *data, size_t length, uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(g_sentMutex);
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Copies the bytes, as the pointer need not stay valid after the call, and records the attempt
    // even when the result will be false.
    g_sent.push_back({std::vector<uint8_t>(bytes, bytes + length), ip, port});
    return g_sendResult;
}

// Must not return, as declared, so the calling thread is counted and then sleeps for good. A test
// that gets here has to do so on a thread of its own.
[[noreturn]] void tc_stop() {
    g_stops++;
    for (;;)
        plat_sleepMs(1000);
}

[[noreturn]] void tc_stopWithReason(const char *) {
    tc_stop();
}

namespace {

// Runs first (tests run in file order): nothing has set a destination yet.
TEST(VitaOutput, BeforeInitNothingIsSent) {
    LogCapture log;
    BufferDescriptor *d = audio(0x10, 128);
    EXPECT_FALSE(vitaOutput_send(d));
    bufferDescriptor_destroy(&d);
    EXPECT_TRUE(takeSent().empty());
    // The refusal is also logged, exactly once for the one attempt.
    EXPECT_EQ(log.linesWith("VITA output unavailable").size(), 1u) << log.text();
}

TEST(VitaOutput, InitAimsAtPort4991AndBadTextKeepsTheAddress) {
    LogCapture log;
    vitaOutput_init("127.0.0.21");
    // The whole text is compared, colour escapes and line ends included, so an additional line
    // would fail too.
    EXPECT_EQ(log.text(), "\x1b[92mInitializing VITA-49 output engine on listener socket...\x1b[m\n"
                          "Vita Output Init - ip = '127.0.0.21' port = 4991\n");
    ASSERT_EQ(sendAndCount(0x20), 0);
    log.clear();
    // Not a dotted IPv4 address, so the conversion fails. The closing line still prints the given
    // text, although the destination in use remains the earlier one.
    vitaOutput_init("radio.local");
    EXPECT_EQ(log.linesWith("Could not convert local addr to binary").size(), 1u) << log.text();
    EXPECT_EQ(log.linesWith("Vita Output Init - ip = 'radio.local' port = 4991").size(), 1u);
    // Sent by hand because sendAndCount returns the count alone, and the destination is what
    // matters here.
    BufferDescriptor *d = audio(0x20, 128);
    ASSERT_TRUE(vitaOutput_send(d));
    bufferDescriptor_destroy(&d);
    std::vector<SentDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, 0x7F000015u) << "the previous address stays";
    EXPECT_EQ(sent[0].port, 4991);
}

TEST(VitaOutput, PacketLayout) {
    vitaOutput_init("127.0.0.21");
    BufferDescriptor *d = audio(0x84000001, 128, 0.5f);
    uint32_t before = 0, after = 0, us = 0;
    // The packet is stamped from the system clock during the send. Reading the seconds on both
    // sides gives a range that still holds if a second passes in between.
    plat_systemTime(&before, &us);
    ASSERT_TRUE(vitaOutput_send(d));
    plat_systemTime(&after, &us);
    std::vector<SentDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> &p = sent[0].bytes;
    ASSERT_EQ(p.size(), 1052u);
    EXPECT_EQ(sent[0].ip, 0x7F000015u);
    EXPECT_EQ(sent[0].port, 4991);
    EXPECT_EQ(testGetBe32(&p[0]), 0x18600107u) << "first packet of the stream: count 0";
    EXPECT_EQ(testGetBe32(&p[4]), 0x84000001u);
    EXPECT_EQ(testGetBe32(&p[8]), 0x00001C2Du);
    EXPECT_EQ(testGetBe32(&p[12]), 0x534C03E3u);
    EXPECT_GE(testGetBe32(&p[16]), before);
    EXPECT_LE(testGetBe32(&p[16]), after);
    uint64_t fractional = static_cast<uint64_t>(testGetBe32(&p[20])) << 32 | testGetBe32(&p[24]);
    EXPECT_LT(fractional, 1000000000000ull);
    // One microsecond is 1000000 ps, so the fraction must be a multiple of that.
    EXPECT_EQ(fractional % 1000000u, 0u) << "microsecond resolution";
    for (uint32_t i = 0; i < 128; i++) {
        float expected = 0.5f + static_cast<float>(i);
        uint32_t bits;
        // Takes the float's bit pattern for comparison with the wire word; for example 0.5f is
        // 0x3F000000.
        memcpy(&bits, &expected, 4);
        EXPECT_EQ(testGetBe32(&p[28 + i * 8]), bits) << "left " << i;
        EXPECT_EQ(testGetBe32(&p[32 + i * 8]), bits) << "right " << i;
    }
    // The send converts the samples in place. After a successful call the buffer is wire data, and
    // sending the same descriptor again would not carry the original samples on a little-endian
    // host.
    EXPECT_EQ(memcmp(d->buf_ptr, &p[28], 1024), 0) << "the descriptor is big-endian afterwards";
    bufferDescriptor_destroy(&d);
}

TEST(VitaOutput, CountsPerStream) {
    vitaOutput_init("127.0.0.21"); // clears the counters
    struct Step {
        uint32_t stream;
        uint32_t pairs;
        int count; // -1: nothing sent
        const char *why;
    } steps[] = {
        {0xA, 128, 0, "stream A starts at 0"},
        {0xB, 128, 0, "stream B starts at 0 too"},
        {0xA, 128, 1, "A goes on"},
        {0xA, 0, -1, "0 samples send nothing"},
        {0xA, 128, 2, "and do not advance the count"},
        {0xB, 128, 1, "B independent of A"},
    };
    for (const Step &s : steps) {
        // Handled apart because sendAndCount gives -1 both for a refusal and for a successful call
        // that sends nothing; here the call must return true.
        if (s.pairs == 0) {
            BufferDescriptor *d = audio(s.stream, 0);
            EXPECT_TRUE(vitaOutput_send(d)) << s.why;
            bufferDescriptor_destroy(&d);
            EXPECT_TRUE(takeSent().empty()) << s.why;
            continue;
        }
        EXPECT_EQ(sendAndCount(s.stream, s.pairs), s.count) << s.why;
    }
    // Stream A has carried 0, 1 and 2 by now, so 3 to 15 complete its first sixteen packets.
    for (int i = 3; i < 16; i++)
        EXPECT_EQ(sendAndCount(0xA), i);
    EXPECT_EQ(sendAndCount(0xA), 0) << "the 17th packet carries 0 again";
    vitaOutput_init("127.0.0.21");
    EXPECT_EQ(sendAndCount(0xB), 0) << "a new init starts every stream over";
}

TEST(VitaOutput, PacketSizeFollowsThePairs) {
    vitaOutput_init("127.0.0.21");
    struct Case {
        uint32_t pairs;
        size_t bytes;
        // Size in 32-bit words: 7 + 2 * pairs, so 256 pairs give 519 words, or 2076 bytes.
        uint32_t sizeWords;
    } cases[] = {{1, 36, 9}, {128, 1052, 263}, {256, 2076, 519}};
    for (const Case &c : cases) {
        BufferDescriptor *d = audio(0x30, c.pairs);
        EXPECT_TRUE(vitaOutput_send(d));
        bufferDescriptor_destroy(&d);
        std::vector<SentDatagram> sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes.size(), c.bytes) << c.pairs;
        EXPECT_EQ(testGetBe32(sent[0].bytes.data()) & 0xFFFF, c.sizeWords) << c.pairs;
    }
}

TEST(VitaOutput, RefusesWhatDoesNotFitOrIsNotAudio) {
    vitaOutput_init("127.0.0.21");
    LogCapture log;
    // 257 pairs is one above the largest packet.
    BufferDescriptor *big = audio(0x40, 257);
    // The snapshot matters because a send swaps words in place: the size must be checked before
    // conversion starts, or a refused buffer would come back altered.
    std::vector<uint8_t> before(static_cast<uint8_t *>(big->buf_ptr),
                                static_cast<uint8_t *>(big->buf_ptr) + 257 * 8);
    EXPECT_FALSE(vitaOutput_send(big));
    EXPECT_EQ(memcmp(big->buf_ptr, before.data(), before.size()), 0) << "left untouched";
    bufferDescriptor_destroy(&big);
    BufferDescriptor *bytes = bufferDescriptor_create(160, 1);
    EXPECT_FALSE(vitaOutput_send(bytes)) << "a byte packet is not audio";
    bufferDescriptor_destroy(&bytes);
    EXPECT_FALSE(vitaOutput_send(nullptr));
    BufferDescriptor *empty = audio(0x40, 4);
    // Kept aside and put back before the destroy, so that the descriptor again owns its buffer
    // when it is freed.
    void *buffer = empty->buf_ptr;
    empty->buf_ptr = nullptr;
    EXPECT_FALSE(vitaOutput_send(empty));
    empty->buf_ptr = buffer;
    bufferDescriptor_destroy(&empty);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(log.linesWith("buf_desc_out has too many samples for one packet: 257").size(), 1u);
    EXPECT_EQ(log.linesWith("buf_desc_out is not audio: sample size 1").size(), 1u);
    EXPECT_EQ(log.linesWith("buf_desc_out is NULL").size(), 1u);
    EXPECT_EQ(log.linesWith("buf_desc_out->buf_ptr is NULL").size(), 1u);
    // The first accepted packet of stream 0x40 still carries 0, so counts are taken only after the
    // checks have passed.
    EXPECT_EQ(sendAndCount(0x40), 0) << "refused packets did not use up a count";
}

TEST(VitaOutput, SendFailureIsReturned) {
    vitaOutput_init("127.0.0.21");
    g_sendResult = false;
    BufferDescriptor *d = audio(0x50, 128);
    EXPECT_FALSE(vitaOutput_send(d));
    bufferDescriptor_destroy(&d);
    g_sendResult = true;
    // The failed attempt is in the record because the fake stores the datagram before it reports
    // the result.
    EXPECT_EQ(takeSent().size(), 1u) << "tried once, not retried";
}

TEST(VitaOutput, MissingAddressStopsTheService) {
    LogCapture log;
    int stopsBefore = g_stops.load();
    // Detached because the thread does not come back from tc_stop; joining it would hang the test.
    std::thread([] { vitaOutput_init(nullptr); }).detach(); // parks in the fake tc_stop
    // Waits up to 500 * 10 ms = 5 s for the stop, and ends early once the counter moves.
    for (int i = 0; i < 500 && g_stops.load() == stopsBefore; i++)
        plat_sleepMs(10);
    EXPECT_EQ(g_stops.load(), stopsBefore + 1);
    // Read once the stop has been counted, so the message has to be logged before the stop is
    // called.
    EXPECT_EQ(log.linesWith("NULL IP Supplied!!").size(), 1u) << log.text();
}

} // namespace
