// The ThumbDV device manager against a misbehaving dongle played by the test on the far end of a
// serial line (tests/vocoder/fake_dongle.h): replies cut short in the header or the payload,
// lengths that lie, a bad start byte, an unknown type, no reply at all. Each must end in the
// disconnect-and-reconnect cycle with a detail that says why, and the reconnected device must
// serve requests with the right tags. One manager per process: the faults run in turn on it.
// Requests go through the harness's vocoder lock as the engine's do, so a port the manager
// replaced is never written after it was closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vocoder/fake_dongle.h"
#include "tests/vocoder/manager_harness.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/process.h"
#include "waveform/vocoder/thumbdv.h"

namespace {

constexpr int WAIT_MS = 20000;

struct Fault {
    const char *name;
    std::vector<uint8_t> reply; // sent instead of the next encoded reply
    const char *detail;         // expected in the disconnected line
};

const Fault FAULTS[] = {
    {"header cut short", {0x61, 0x00}, "Timed out waiting for a DV3000 packet header"},
    {"payload cut short",
     {0x61, 0x00, 0x0B, 0x01, 0x01, 0x48, 0x01, 0x02},
     "Timed out waiting for a complete DV3000 packet"},
    {"length beyond the receive buffer",
     {0x61, 0x03, 0xE8, 0x01, 0x01, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     "DV3000 returned an oversized packet (1000 bytes)"},
    {"length shorter than what follows: the rest is read as the next packet",
     {0x61, 0x00, 0x02, 0x01, 0x01, 0x48, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
     "DV3000 returned an invalid packet start byte 0x11"},
    {"bad start byte",
     {0x62, 0x00, 0x0B, 0x01, 0x01, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     "DV3000 returned an invalid packet start byte 0x62"},
    {"unknown packet type",
     {0x61, 0x00, 0x02, 0x07, 0x00, 0x00},
     "DV3000 returned unsupported packet type 0x07"},
    {"no reply at all", {}, "Timed out waiting for a DV3000 packet header"},
};

// One request/reply pair through the current device: the tag comes back.
void expectWorkingDevice(uint64_t tag, const char *after) {
    ASSERT_NE(harness_waitForVocoder(WAIT_MS), nullptr) << after;
    harness_collectEncoded(256, 0);
    std::vector<int16_t> tone = harness_toneFrame(0);
    ASSERT_TRUE(harness_encode(tone.data(), 160, tag)) << after;
    std::vector<EncodedFrame> frames = harness_collectEncoded(1, WAIT_MS);
    ASSERT_EQ(frames.size(), 1u) << after;
    EXPECT_EQ(frames[0].tag, tag) << after;
    EXPECT_EQ(frames[0].ambe.size(), 9u) << after;
}

TEST(ThumbDVBadDevice, EveryFaultEndsInReconnectAndAWorkingDevice) {
    std::string reason;
    static SerialPeer *peer = serialPeer_create(&reason); // stays open for the manager
    if (!peer)
        GTEST_SKIP() << "no serial line to play the dongle on: " << reason;
    harness_captureLog();
    plat_envSet("CORVANE_DV_THUMBDV_SERIAL", serialPeer_devicePath(peer));
    {
        FakeDongle dongle(peer);
        thumbDV_start(harness_setVocoder);
        expectWorkingDevice(1, "first connection");

        uint64_t tag = 100;
        for (const Fault &fault : FAULTS) {
            size_t from = harness_log().size();
            dongle.armFault(&fault.reply);
            // Requests keep coming while the fault takes effect; none may block.
            std::vector<int16_t> tone = harness_toneFrame(0);
            size_t disconnected = std::string::npos;
            for (int i = 0; i < 400 && disconnected == std::string::npos; i++) {
                // Refused (false) while the manager has withdrawn the port or marked it failed.
                harness_encode(tone.data(), 160, tag++);
                harness_collectEncoded(256, 0);
                disconnected =
                    harness_waitFor("CORVANE_DV_DEVICE state=disconnected detail=", from, 50);
            }
            ASSERT_NE(disconnected, std::string::npos) << fault.name << "\n" << harness_log();
            std::string log = harness_log();
            std::string detail =
                log.substr(disconnected, log.find('\n', disconnected) - disconnected);
            EXPECT_NE(detail.find(fault.detail), std::string::npos)
                << fault.name << ": detail was: " << detail;
            ASSERT_NE(harness_waitFor("CORVANE_DV_DEVICE state=connected\n", disconnected, WAIT_MS),
                      std::string::npos)
                << fault.name;
            expectWorkingDevice(tag++, fault.name);
            EXPECT_EQ(thumbDV_outstanding(), 0u) << fault.name;
        }
    }
}

} // namespace
