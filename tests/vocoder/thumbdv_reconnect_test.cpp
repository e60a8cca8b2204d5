// The ThumbDV device manager when the dongle fails (run under with-emu with a fault option):
// the read failure or dead port leads to the disconnected line, the connect loop, and a working
// device again, with the engine's handle withdrawn meanwhile and requests answered afterwards.
//   vocoder_thumbdv_reconnect_hangup:  --hangup-after 40 --hangup-pause-ms 2500
//   vocoder_thumbdv_reconnect_garbage: --garbage-after 30 (replies start with a bad byte until the
//                                      next reset)
// Requests go through the harness's vocoder lock as the engine's do, so a port the manager
// replaces mid-test is never written after it was closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

constexpr int WAIT_MS = 30000;
// The read thread's wait for each part of a reply: the emulator is a process of its own and can be
// descheduled far longer than a chip takes on a loaded machine, and a time-out would be taken for
// the fault under test (the service waits THUMBDV_REPLY_WAIT_MS).
constexpr uint32_t REPLY_WAIT_MS = 5000;

TEST(ThumbDVReconnect, FailingDongleIsReplacedAndServesAgain) {
    harness_captureLog();
    if (!harness_useEmulatorPort())
        GTEST_SKIP() << "needs the virtual dongle: run through ctest (with-emu)";
    const char *fault = std::getenv("CORVANE_TEST_FAULT");
    std::string expectedDetail = fault ? fault : "";
    ThumbDVManagerPorts ports = harness_portsWithReplyWait(REPLY_WAIT_MS);
    thumbDV_startWithPorts(&ports, harness_setVocoder);
    ASSERT_NE(harness_vocoder(), nullptr);
    size_t connected = harness_waitFor("CORVANE_DV_DEVICE state=connected\n", 0, 0);
    ASSERT_NE(connected, std::string::npos);

    // Traffic until the fault strikes (connecting took 10 packets; the fault comes after 30 or 40).
    std::vector<int16_t> tone = harness_toneFrame(0);
    uint64_t tag = 0;
    size_t disconnected = std::string::npos;
    for (int i = 0; i < 200 && disconnected == std::string::npos; i++) {
        // Refused (false) while the manager has withdrawn the port or marked it failed.
        harness_encode(tone.data(), 160, tag++);
        harness_collectEncoded(64, 0);
        disconnected =
            harness_waitFor("CORVANE_DV_DEVICE state=disconnected detail=", connected, 50);
    }
    ASSERT_NE(disconnected, std::string::npos) << harness_log();
    if (!expectedDetail.empty()) {
        size_t lineEnd = harness_log().find('\n', disconnected);
        std::string detail = harness_log().substr(disconnected, lineEnd - disconnected);
        EXPECT_NE(detail.find(expectedDetail), std::string::npos) << "detail: " << detail;
    }
    size_t reconnected =
        harness_waitFor("CORVANE_DV_DEVICE state=connected\n", disconnected, WAIT_MS);
    ASSERT_NE(reconnected, std::string::npos) << harness_log();
    std::string cycle = harness_log().substr(disconnected, reconnected - disconnected);
    if (expectedDetail.empty()) {
        // The port stays away 2.5 s: the connect loop waits and says so each second.
        EXPECT_NE(cycle.find("CORVANE_DV_DEVICE state=waiting detail="), std::string::npos)
            << cycle;
    }
    EXPECT_NE(harness_log().find("thumbDV_readThread has exited"), std::string::npos);

    // The engine got the new port; requests of the new generation pair correctly.
    ASSERT_NE(harness_waitForVocoder(WAIT_MS), nullptr);
    harness_collectEncoded(256, 0);
    for (uint64_t t = 0; t < 8; t++)
        ASSERT_TRUE(harness_encode(tone.data(), 160, 9000 + t)) << thumbDV_lastError();
    std::vector<EncodedFrame> frames = harness_collectEncoded(8, WAIT_MS);
    ASSERT_EQ(frames.size(), 8u);
    for (uint64_t t = 0; t < 8; t++)
        EXPECT_EQ(frames[t].tag, 9000 + t);
    EXPECT_EQ(thumbDV_outstanding(), 0u);
}

} // namespace
