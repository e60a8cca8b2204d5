// The ThumbDV device manager's shell in-process: its real threads, request queues and read permits
// on ports the test scripts (connection attempts, health answers, reads) and a clock the test
// advances, so a reconnect cycle runs in milliseconds. The manager's threads only move when the
// test releases the clock, so every check below happens between two known steps.
#include "waveform/vocoder/thumbdv_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/thumbdv_backend.h"
#include "waveform/vocoder/thumbdv_protocol.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

constexpr uint64_t MS = 1000000;
constexpr int WAIT_MS = 20000; // only for output of a thread the clock does not hold

SerialPort g_devices[3];
SerialPort *const P1 = &g_devices[0];
SerialPort *const P2 = &g_devices[1];

struct Attempt {
    SerialPort *port;  // nullptr: the attempt fails
    const char *error; // its device error text
};

// The scripted world. Guarded by mutex; the clock's waiters block on changed.
struct Fake {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t nowNs = 0;
    uint64_t releasedNs = 0; // waits up to this deadline pass at once
    bool stopping = false;
    bool blocked = false;   // a manager thread waits for blockedNs, past releasedNs
    uint64_t blockedNs = 0; //
    std::deque<Attempt> attempts;
    std::deque<const char *> health; // nullptr: the port answers; else the reason it does not
    std::deque<const char *> reads;  // nullptr: a clean read; else the device error text
    size_t healthQueries = 0;
    std::vector<SerialPort *> closed;
    std::vector<int> exits;
    bool failFast = false;
};
Fake *g_fake = nullptr;

uint64_t fakeNow() {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    return g_fake->nowNs;
}

bool fakeWait(uint64_t deadlineNs) {
    std::unique_lock<std::mutex> lock(g_fake->mutex);
    while (deadlineNs > g_fake->releasedNs && !g_fake->stopping) {
        g_fake->blocked = true;
        g_fake->blockedNs = deadlineNs;
        g_fake->changed.notify_all();
        g_fake->changed.wait(lock);
    }
    g_fake->blocked = false;
    if (g_fake->stopping)
        return false;
    if (deadlineNs > g_fake->nowNs)
        g_fake->nowNs = deadlineNs;
    return true;
}

SerialPort *fakeConnect() {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    Attempt a = {nullptr, "no attempt scripted"};
    if (!g_fake->attempts.empty()) {
        a = g_fake->attempts.front();
        g_fake->attempts.pop_front();
    }
    if (!a.port)
        thumbDV_recordError("%s", a.error);
    return a.port;
}

bool fakeFailFast() {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    return g_fake->failFast;
}

bool fakeAnswers(SerialPort *, char *detail, size_t size) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    g_fake->healthQueries++;
    const char *reason = nullptr;
    if (!g_fake->health.empty()) {
        reason = g_fake->health.front();
        g_fake->health.pop_front();
    }
    if (!reason)
        return true;
    snprintf(detail, size, "%s", reason);
    return false;
}

bool fakeRead(SerialPort *) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    const char *error = nullptr;
    if (!g_fake->reads.empty()) {
        error = g_fake->reads.front();
        g_fake->reads.pop_front();
    }
    if (error)
        thumbDV_recordError("%s", error);
    return !error;
}

void fakeClose(SerialPort *port) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    g_fake->closed.push_back(port);
}

void fakeExit(int code) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    g_fake->exits.push_back(code);
}

const ThumbDVManagerPorts FAKE_PORTS = {fakeNow,     fakeWait, fakeConnect, fakeFailFast,
                                        fakeAnswers, fakeRead, fakeClose,   fakeExit};

bool fileChannelReply() {
    uint8_t ambe[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t packet[DV3000_CHANNEL_PACKET_SIZE];
    size_t n = dv3000_buildChannelReply(ambe, packet, sizeof packet);
    return thumbDV_fileReply(DV3000_TYPE_CHANNEL, packet, n);
}

class ThumbDVManagerShell : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake = &fake_;
        harness_captureLog();
        harness_setVocoder(nullptr);
        from_ = harness_log().size();
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(fake_.mutex);
            fake_.stopping = true;
            fake_.changed.notify_all();
        }
        thumbDV_joinStopped();
        g_fake = nullptr;
    }
    void start() { thumbDV_startWithPorts(&FAKE_PORTS, harness_setVocoder); }
    // Lets the clock run to `ms` and returns once the device thread waits for a later time.
    void runUntil(uint64_t ms) {
        std::unique_lock<std::mutex> lock(fake_.mutex);
        fake_.releasedNs = ms * MS;
        fake_.changed.notify_all();
        // A thread still blocked on an older deadline has yet to wake and move on.
        fake_.changed.wait(lock,
                           [&] { return fake_.blocked && fake_.blockedNs > fake_.releasedNs; });
    }
    size_t count(const std::string &text) { return harness_count(text, from_); }

    Fake fake_;
    size_t from_ = 0;
};

TEST_F(ThumbDVManagerShell, FailFastFirstConnectionExitsWithCode3) {
    fake_.failFast = true;
    fake_.attempts = {{nullptr, "The configured ThumbDV serial device was not found"}};
    start();
    EXPECT_EQ(fake_.exits, std::vector<int>{3});
    EXPECT_EQ(count("ConnectSerial\n"), 1u);
    EXPECT_EQ(count("CORVANE_DV_ERROR The configured ThumbDV serial device was not found\n"), 1u);
    EXPECT_EQ(count("Could not initialize ThumbDV serial device; exiting because fail-fast is "
                    "enabled.\n"),
              1u);
    EXPECT_EQ(count("state=waiting"), 0u);
    EXPECT_EQ(harness_vocoder(), nullptr);
}

// The first connection waits on the scheduler thread: each failed attempt a waiting line and one
// second of the clock, until a device works.
TEST_F(ThumbDVManagerShell, FirstConnectionWaitsUntilADeviceWorks) {
    fake_.attempts = {{nullptr, "busy"}, {nullptr, "busy"}, {P1, nullptr}};
    fake_.releasedNs = 2000 * MS; // the scheduler thread's waits pass, the device thread's not
    start();
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=waiting detail=busy\n"), 2u);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=connected\n"), 1u);
    EXPECT_EQ(fakeNow(), 2000 * MS) << "one second after each failed attempt";
    EXPECT_EQ(harness_vocoder(), P1);
    EXPECT_TRUE(fake_.exits.empty());
}

// Detached, start returns before any attempt: the device thread makes them, a second apart on its
// clock, while the engine has no device; the vocoder_missing line comes with the first failures.
TEST_F(ThumbDVManagerShell, DetachedStartConnectsOnTheDeviceThread) {
    fake_.attempts = {{nullptr, "silent"}, {nullptr, "silent"}, {P1, nullptr}};
    thumbDV_startDetachedWithPorts(&FAKE_PORTS, harness_setVocoder);
    runUntil(0);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=waiting detail=silent\n"), 1u);
    EXPECT_EQ(count("CORVANE_DSTAR_DIAG event=vocoder_missing attempts=1 missing_ms=0 "
                    "rx=silence tx=null_frames detail=silent\n"),
              1u);
    EXPECT_EQ(harness_vocoder(), nullptr);
    runUntil(1000);
    EXPECT_EQ(count("event=vocoder_missing attempts=2 missing_ms=1000 "), 1u);
    EXPECT_EQ(harness_vocoder(), nullptr);
    runUntil(2000);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=connected\n"), 1u);
    EXPECT_EQ(count("ConnectSerial\n"), 1u);
    EXPECT_EQ(harness_vocoder(), P1);
    EXPECT_TRUE(fake_.exits.empty());
}

// Fail-fast still ends the process when the detached first attempt fails.
TEST_F(ThumbDVManagerShell, DetachedFailFastExitsWithCode3) {
    fake_.failFast = true;
    fake_.attempts = {{nullptr, "The configured ThumbDV serial device was not found"}};
    thumbDV_startDetachedWithPorts(&FAKE_PORTS, harness_setVocoder);
    thumbDV_joinStopped(); // the device thread stops after the exit
    EXPECT_EQ(fake_.exits, std::vector<int>{3});
    EXPECT_EQ(count("Could not initialize ThumbDV serial device; exiting because fail-fast is "
                    "enabled.\n"),
              1u);
    EXPECT_EQ(harness_vocoder(), nullptr);
}

// The port stops answering: the engine lets go, the read thread ends, the old port is closed, the
// connect loop waits twice, and the new port serves a new request generation.
TEST_F(ThumbDVManagerShell, UnansweredHealthCheckReplacesTheDevice) {
    fake_.attempts = {{P1, nullptr}, {nullptr, "busy"}, {nullptr, "busy"}, {P2, nullptr}};
    fake_.health = {nullptr, "ClearCommError failed"};
    start();
    ASSERT_EQ(harness_vocoder(), P1);
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 7); // owed by the old device

    runUntil(1000);
    EXPECT_EQ(fake_.healthQueries, 1u);
    EXPECT_EQ(count("state=disconnected"), 0u) << "the port answered";
    runUntil(2000);
    EXPECT_EQ(fake_.healthQueries, 2u);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=disconnected detail=ClearCommError failed\n"), 1u);
    EXPECT_EQ(count("thumbDV_readThread has exited"), 1u);
    EXPECT_EQ(fake_.closed, std::vector<SerialPort *>{P1});
    EXPECT_EQ(harness_vocoder(), nullptr) << "no device while waiting";
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=waiting detail=busy\n"), 1u);
    runUntil(3000);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=waiting detail=busy\n"), 2u);
    runUntil(4000);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=connected\n"), 2u);
    EXPECT_EQ(harness_vocoder(), P2);
    EXPECT_EQ(count("ConnectSerial\n"), 2u);

    EXPECT_EQ(thumbDV_pendingEncodes(), 0u) << "the old device owes nothing";
    EXPECT_FALSE(fileChannelReply()) << "a late reply to the old request is stale";
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 8);
    EXPECT_TRUE(fileChannelReply());
    uint8_t ambe[9];
    uint64_t tag = 0;
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
    EXPECT_EQ(tag, 8u);
    runUntil(5000);
    EXPECT_EQ(fake_.healthQueries, 3u) << "the new device is checked a second later";
    EXPECT_EQ(count("state=disconnected"), 1u);
}

// What the old device left is gone once the new one is handed over: its filed reply that nobody
// took (the lists are flushed) and the request it never answered (the queues are reset), so the
// new device's first reply pairs with the first request written to it.
TEST_F(ThumbDVManagerShell, ReplacedDeviceLeavesNoRepliesOrRequestsBehind) {
    fake_.attempts = {{P1, nullptr}, {P2, nullptr}};
    fake_.health = {"ClearCommError failed"};
    start();
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 6);
    ASSERT_TRUE(fileChannelReply()) << "answered, not taken";
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 7); // never answered

    runUntil(1000);
    ASSERT_EQ(harness_vocoder(), P2);
    uint8_t ambe[9];
    uint64_t tag = 0;
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 0u) << "the old reply was flushed";
    thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 8);
    EXPECT_TRUE(fileChannelReply()) << "the first reply is the new request's";
    EXPECT_EQ(thumbDV_takeEncoded(ambe, sizeof ambe, &tag), 9u);
    EXPECT_EQ(tag, 8u);
}

// A failed write marks the port: requests on it are refused until the device thread replaces it
// at its next check, without asking the port.
TEST_F(ThumbDVManagerShell, FailedWriteRefusesThePortUntilReplaced) {
    fake_.attempts = {{P1, nullptr}, {P2, nullptr}};
    start();
    EXPECT_FALSE(thumbDV_portFailed(P1));
    thumbDV_reportWriteFailure(P1, "The serial write timed out after 50 ms (3 of 327 bytes)");
    thumbDV_reportWriteFailure(P1, "again");
    EXPECT_EQ(count("ThumbDV write failed; scheduling reconnect: The serial write timed out "
                    "after 50 ms (3 of 327 bytes)"),
              1u);
    EXPECT_EQ(count("ThumbDV write failed"), 1u) << "once per port";
    EXPECT_TRUE(thumbDV_portFailed(P1));
    int16_t samples[160] = {};
    EXPECT_FALSE(thumbDV_encode(P1, samples, 160, 1)) << "refused without touching the port";
    EXPECT_STREQ(thumbDV_lastError(), "ThumbDV serial port failed and is being replaced");

    runUntil(1000);
    EXPECT_EQ(fake_.healthQueries, 0u);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=disconnected detail=The serial write timed out "
                    "after 50 ms (3 of 327 bytes)\n"),
              1u);
    EXPECT_EQ(harness_vocoder(), P2);
    EXPECT_FALSE(thumbDV_portFailed(P1)) << "retired";
    EXPECT_FALSE(thumbDV_portFailed(P2));
}

// A read that fails ends the read thread with its line; the check retires the port with the
// read's text as the detail.
TEST_F(ThumbDVManagerShell, FailedReadIsTheDetailOfTheNextCheck) {
    fake_.attempts = {{P1, nullptr}, {P2, nullptr}};
    fake_.reads = {"DV3000 returned an invalid packet start byte 0x62"};
    start();
    thumbDV_noteRequest(THUMBDV_QUEUE_DECODE, 0); // a permit: the read thread reads once
    ASSERT_NE(harness_waitFor("thumbDV_readThread has exited", from_, WAIT_MS), std::string::npos);
    EXPECT_EQ(count("ThumbDV read parser failed; scheduling reconnect: DV3000 returned an invalid "
                    "packet start byte 0x62"),
              1u);
    runUntil(1000);
    EXPECT_EQ(fake_.healthQueries, 0u);
    EXPECT_EQ(count("CORVANE_DV_DEVICE state=disconnected detail=DV3000 returned an invalid "
                    "packet start byte 0x62\n"),
              1u);
    EXPECT_EQ(harness_vocoder(), P2);
}

} // namespace
