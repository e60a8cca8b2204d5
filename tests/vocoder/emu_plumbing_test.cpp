// The emulator plumbing: a test started by with-emu finds the virtual dongle's port (a pty
// natively, a Wine COM port on Windows) and exchanges DV3000 packets over it.
#include "tests/support/emu_env.h"
#include "tests/support/emu_port.h"

#include <gtest/gtest.h>

namespace {

struct Exchange {
    std::vector<uint8_t> request;
    uint8_t type;       // expected packet type of the reply
    uint8_t firstField; // expected first payload byte
    const char *why;
};

const Exchange EXCHANGES[] = {
    {{0x61, 0x00, 0x01, 0x00, 0x33}, 0x00, 0x39, "reset answers ready"},
    {{0x61, 0x00, 0x01, 0x00, 0x30}, 0x00, 0x30, "product ID answers its field"},
    {{0x61, 0x00, 0x02, 0x00, 0x3F, 0x00}, 0x00, 0x3F, "parity mode off is accepted"},
    {{0x61, 0x00, 0x0B, 0x01, 0x01, 0x48, 0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8},
     0x02,
     0x00,
     "decode request answers speech"},
};

void runExchanges(EmuPort *port) {
    for (const Exchange &step : EXCHANGES) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(emuPort_exchange(port, step.request.data(), step.request.size(), &reply, 3000))
            << step.why << ": " << emuPort_lastError();
        ASSERT_GE(reply.size(), 5u) << step.why;
        EXPECT_EQ(reply[0], 0x61) << step.why;
        EXPECT_EQ(reply[3], step.type) << step.why;
        EXPECT_EQ(reply[4], step.firstField) << step.why;
    }
}

TEST(EmuPlumbing, PreparedPortAnswersAndSurvivesReopening) {
    std::string device = emuEnv_devicePath();
    ASSERT_FALSE(device.empty()) << "run this test under with-emu (corvane_emu_test)";
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open #" + std::to_string(open));
        EmuPort *port = emuPort_open(device, 460800);
        ASSERT_NE(port, nullptr) << device << ": " << emuPort_lastError();
        runExchanges(port);
        emuPort_close(port);
    }
}

} // namespace
