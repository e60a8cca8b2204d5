// The ThumbDV device manager when the read thread fails on the old port while the device thread
// is already replacing it (run under with-emu with --hangup-after 10 --hangup-pause-ms 1500: the
// port goes away about a second after the first connection, with no request outstanding, so the
// device thread's health check is what notices). A request written just before the unplug gives
// the read thread one more read on the dead port; that failure belongs to the old port and must
// not retire the new device once it is connected. Requests go through the harness's vocoder lock
// as the engine's do, so the replaced port is never written after it was closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_requests.h"

namespace {

constexpr int WAIT_MS = 30000;
constexpr int QUIET_MS = 3500; // three health checks and more

const char READ_FAILED[] = "ThumbDV read parser failed";
const char DISCONNECTED[] = "CORVANE_DV_DEVICE state=disconnected detail=";
const char CONNECTED[] = "CORVANE_DV_DEVICE state=connected\n";

// The engine's setter; when the handle is withdrawn the first time, a request that went out just
// before the unplug is recorded and the old read thread is let fail on it before replacement goes
// on.
void setVocoderWithLateRead(SerialPort *handle) {
    static bool lateReadDone = false;
    if (!handle && !lateReadDone) {
        lateReadDone = true;
        size_t from = harness_log().size();
        if (harness_count(READ_FAILED) == 0) {
            thumbDV_noteRequest(THUMBDV_QUEUE_ENCODE, 77);
            harness_waitFor(READ_FAILED, from, WAIT_MS);
        }
    }
    harness_setVocoder(handle);
}

TEST(ThumbDVStaleFailure, OldReadFailureDoesNotRetireTheNewDevice) {
    harness_captureLog();
    if (!harness_useEmulatorPort())
        GTEST_SKIP() << "needs the virtual dongle: run through ctest (with-emu)";
    thumbDV_start(setVocoderWithLateRead);
    ASSERT_NE(harness_vocoder(), nullptr);

    size_t disconnected = harness_waitFor(DISCONNECTED, 0, WAIT_MS);
    ASSERT_NE(disconnected, std::string::npos) << harness_log();
    // The old read thread failed on the dead port before it was joined.
    ASSERT_EQ(harness_count(READ_FAILED), 1u) << harness_log();
    size_t reconnected = harness_waitFor(CONNECTED, disconnected, WAIT_MS);
    ASSERT_NE(reconnected, std::string::npos) << harness_log();
    SerialPort *handle = harness_waitForVocoder(WAIT_MS);
    ASSERT_NE(handle, nullptr);

    // The new device stays: no second retirement over the next health checks.
    ASSERT_EQ(harness_waitFor(DISCONNECTED, reconnected, QUIET_MS), std::string::npos)
        << harness_log().substr(reconnected);
    ASSERT_EQ(harness_vocoder(), handle);

    // And it serves requests of the new generation.
    std::vector<int16_t> tone = harness_toneFrame(0);
    for (uint64_t t = 0; t < 4; t++)
        ASSERT_TRUE(harness_encode(tone.data(), 160, 500 + t)) << thumbDV_lastError();
    std::vector<EncodedFrame> frames = harness_collectEncoded(4, WAIT_MS);
    ASSERT_EQ(frames.size(), 4u);
    for (uint64_t t = 0; t < 4; t++)
        EXPECT_EQ(frames[t].tag, 500 + t);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
}

} // namespace
