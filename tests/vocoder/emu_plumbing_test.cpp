// The emulator plumbing: a test started by with-emu finds the virtual dongle's port (a pty
// natively, a Wine COM port on Windows), exchanges DV3000 packets over it, and the baud rate it
// sets through the platform's serial API reaches the emulator, and the same port name leads to the
// emulator's new pty after it hung up (registered without options, with --baud 230400 and with
// --hangup-after 2).
#include "tests/support/emu_env.h"
#include "tests/support/emu_port.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr int REPLY_TIMEOUT_MS = 3000;
constexpr int NO_REPLY_WAIT_MS = 500;

const std::vector<uint8_t> RESET = {0x61, 0x00, 0x01, 0x00, 0x33};

struct Exchange {
    std::vector<uint8_t> request;
    uint8_t type;       // expected packet type of the reply
    uint8_t firstField; // expected first payload byte
    const char *why;
};

const Exchange EXCHANGES[] = {
    {RESET, 0x00, 0x39, "reset answers ready"},
    {{0x61, 0x00, 0x01, 0x00, 0x30}, 0x00, 0x30, "product ID answers its field"},
    {{0x61, 0x00, 0x02, 0x00, 0x3F, 0x00}, 0x00, 0x3F, "parity mode off is accepted"},
    {{0x61, 0x00, 0x0B, 0x01, 0x01, 0x48, 0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8},
     0x02,
     0x00,
     "decode request answers speech"},
};

unsigned workingBaud() {
    return emuEnv_baud() != 0 ? emuEnv_baud() : 460800;
}

TEST(EmuPlumbing, PreparedPortAnswersAndSurvivesReopening) {
    std::string device = emuEnv_devicePath();
    ASSERT_FALSE(device.empty()) << "run this test under with-emu (corvane_emu_test)";
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open #" + std::to_string(open));
        EmuPort *port = emuPort_open(device, workingBaud());
        ASSERT_NE(port, nullptr) << device << ": " << emuPort_lastError();
        for (const Exchange &step : EXCHANGES) {
            std::vector<uint8_t> reply;
            ASSERT_TRUE(emuPort_exchange(port, step.request.data(), step.request.size(), &reply,
                                         REPLY_TIMEOUT_MS))
                << step.why << ": " << emuPort_lastError();
            ASSERT_GE(reply.size(), 5u) << step.why;
            EXPECT_EQ(reply[0], 0x61) << step.why;
            EXPECT_EQ(reply[3], step.type) << step.why;
            EXPECT_EQ(reply[4], step.firstField) << step.why;
        }
        emuPort_close(port);
    }
}

TEST(EmuPlumbing, BaudRateSetByTheClientReachesTheEmulator) {
    std::string device = emuEnv_devicePath();
    ASSERT_FALSE(device.empty()) << "run this test under with-emu (corvane_emu_test)";
    unsigned required = emuEnv_baud();
    for (unsigned baud : {460800u, 230400u, 460800u}) {
        bool answered = required == 0 || baud == required;
        SCOPED_TRACE("client at " + std::to_string(baud) + ", emulator options \"" +
                     (required ? "--baud " + std::to_string(required) : std::string()) + "\"");
        EmuPort *port = emuPort_open(device, baud);
        ASSERT_NE(port, nullptr) << device << ": " << emuPort_lastError();
        std::vector<uint8_t> reply;
        bool got = emuPort_exchange(port, RESET.data(), RESET.size(), &reply,
                                    answered ? REPLY_TIMEOUT_MS : NO_REPLY_WAIT_MS);
        EXPECT_EQ(got, answered) << emuPort_lastError();
        if (got) {
            EXPECT_EQ(reply[4], 0x39);
        }
        emuPort_close(port);
    }
}

TEST(EmuPlumbing, SamePortNameReachesTheRepluggedEmulator) {
    unsigned hangupAfter = emuEnv_option("--hangup-after");
    if (hangupAfter == 0) {
        GTEST_SKIP() << "needs the emulator option --hangup-after (vocoder_emu_plumbing_hangup)";
    }
    std::string device = emuEnv_devicePath();
    ASSERT_FALSE(device.empty()) << "run this test under with-emu (corvane_emu_test)";
    EmuPort *port = emuPort_open(device, workingBaud());
    ASSERT_NE(port, nullptr) << device << ": " << emuPort_lastError();
    std::vector<uint8_t> reply;
    for (unsigned i = 0; i < hangupAfter; ++i) {
        ASSERT_TRUE(emuPort_exchange(port, RESET.data(), RESET.size(), &reply, REPLY_TIMEOUT_MS))
            << "packet " << i + 1 << " before the hang-up: " << emuPort_lastError();
    }
    emuPort_close(port);
    // Unplugged: the port may be missing for a moment; then it answers again under its old name.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        port = emuPort_open(device, workingBaud());
        answered = port != nullptr &&
                   emuPort_exchange(port, RESET.data(), RESET.size(), &reply, NO_REPLY_WAIT_MS);
        emuPort_close(port);
    }
    ASSERT_TRUE(answered) << "no answer on " << device << " after the hang-up";
    EXPECT_EQ(reply[4], 0x39);
}

} // namespace
