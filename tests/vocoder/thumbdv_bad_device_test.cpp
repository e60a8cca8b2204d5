// The ThumbDV device manager against a misbehaving dongle played by the test on the far end of a
// serial line (tests/vocoder/serial_peer.h): replies cut short in the header or the payload,
// lengths that lie, a bad start byte, an unknown type, no reply at all. Each must end in the
// disconnect-and-reconnect cycle with a detail that says why, and the reconnected device must
// serve requests with the right tags. One manager per process: the faults run in turn on it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/process.h"
#include "waveform/vocoder/dv3000.h"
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

// The dongle: answers control requests as the chip does, encode and decode requests with
// well-formed replies, except that an armed fault replaces the next encoded reply; after it the
// dongle answers nothing but a reset (a chip that lost its way), so the fault alone decides what
// the reader sees.
class ScriptedDongle {
  public:
    explicit ScriptedDongle(SerialPeer *peer) : peer_(peer), thread_([this] { run(); }) {}
    ~ScriptedDongle() {
        stop_ = true;
        thread_.join();
    }
    void arm(const Fault *fault) { fault_ = fault; }

  private:
    void reply(const uint8_t *bytes, size_t length) { serialPeer_write(peer_, bytes, length); }

    void answer(const std::vector<uint8_t> &packet) {
        uint8_t out[DV3000_PACKET_BUFFER_SIZE];
        uint8_t type = packet[3];
        bool reset =
            type == DV3000_TYPE_CONTROL && packet.size() > 4 && packet[4] == DV3000_FIELD_RESET;
        if (lost_ && !reset)
            return;
        lost_ = false;
        if (type == DV3000_TYPE_SPEECH) {
            if (const Fault *f = fault_.exchange(nullptr)) {
                if (!f->reply.empty())
                    reply(f->reply.data(), f->reply.size());
                lost_ = true;
                return;
            }
            uint8_t ambe[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            reply(out, dv3000_buildChannelReply(ambe, out, sizeof out));
        } else if (type == DV3000_TYPE_CHANNEL) {
            int16_t pcm[160] = {};
            reply(out, dv3000_buildSpeechReply(pcm, 160, out, sizeof out));
        } else if (packet.size() > 4) {
            uint8_t field = packet[4];
            if (field == DV3000_FIELD_RESET) {
                const uint8_t ready[] = {0x61, 0x00, 0x01, 0x00, DV3000_FIELD_READY};
                reply(ready, sizeof ready);
            } else if (field == DV3000_FIELD_PRODUCT_ID) {
                const uint8_t id[] = {0x61, 0x00, 0x05, 0x00, 0x30, 'T', 'S', 'T', 0};
                reply(id, sizeof id);
            } else {
                const uint8_t ok[] = {0x61, 0x00, 0x02, 0x00, field, 0x00};
                reply(ok, sizeof ok);
            }
        }
    }

    void run() {
        while (!stop_) {
            std::vector<uint8_t> packet(4);
            if (serialPeer_read(peer_, packet.data(), 1, 50) != 1 || packet[0] != 0x61)
                continue;
            if (serialPeer_read(peer_, packet.data() + 1, 3, 500) != 3)
                continue;
            size_t length = (size_t(packet[1]) << 8) | packet[2];
            packet.resize(4 + length);
            if (serialPeer_read(peer_, packet.data() + 4, length, 500) != length)
                continue;
            answer(packet);
        }
    }

    SerialPeer *peer_;
    std::atomic<const Fault *> fault_{nullptr};
    std::atomic<bool> stop_{false};
    bool lost_ = false; // after a fault: answer only a reset
    std::thread thread_;
};

// One request/reply pair through the current device: the tag comes back.
void expectWorkingDevice(uint64_t tag, const char *after) {
    SerialPort *handle = harness_waitForVocoder(WAIT_MS);
    ASSERT_NE(handle, nullptr) << after;
    harness_collectEncoded(256, 0);
    std::vector<int16_t> tone = harness_toneFrame(0);
    ASSERT_TRUE(thumbDV_encode(handle, tone.data(), 160, tag)) << after;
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
        ScriptedDongle dongle(peer);
        thumbDV_start(harness_setVocoder);
        expectWorkingDevice(1, "first connection");

        uint64_t tag = 100;
        for (const Fault &fault : FAULTS) {
            size_t from = harness_log().size();
            dongle.arm(&fault);
            // Requests keep coming while the fault takes effect; none may block.
            std::vector<int16_t> tone = harness_toneFrame(0);
            size_t disconnected = std::string::npos;
            for (int i = 0; i < 400 && disconnected == std::string::npos; i++) {
                if (SerialPort *handle = harness_vocoder())
                    thumbDV_encode(handle, tone.data(), 160, tag++);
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
