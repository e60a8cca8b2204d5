// Setting the line rate replaces whatever the port's last user left: a raw 8-N-1 line with no
// software flow control, no DSR/DTR handshake, nothing that drops or alters bytes and no abort on
// errors, while the RTS/CTS handshake stays as the flow-control call left it. Read back from the
// system (the DCB of a COM port under Wine, a tty's termios natively) after a careless program left
// XON/XOFF on, and shown on the data: 0x11 and 0x13 inside packets get through both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vocoder/serial_line_state.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/serial_port.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t ARRIVAL_TIMEOUT_MS = 5000; // generous: the machine is shared, Wine relays the line
const uint32_t NO_FLOW_CALL = 0xFFFFFFFF;

// The flow-control bytes and their neighbours first, then every byte value.
Bytes lineBytes() {
    Bytes bytes = {0x11, 0x13, 0x11, 0x13, 0x0D, 0x0A, 0x00, 0xFF, 0x03, 0x1A, 0x7F, 0x13};
    for (int v = 0; v < 256; ++v) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// What the port reads of `count` bytes the peer sent, waiting up to ARRIVAL_TIMEOUT_MS.
Bytes readFromPort(SerialPort *port, size_t count) {
    Bytes got(count);
    size_t total = 0;
    for (uint32_t waited = 0; total < count && waited < ARRIVAL_TIMEOUT_MS;) {
        size_t n = 0;
        if (serial_read(port, got.data() + total, count - total, &n) != SERIAL_STATUS_OK) {
            break;
        }
        total += n;
        if (n == 0) {
            plat_sleepMs(5);
            waited += 5;
        }
    }
    got.resize(total);
    return got;
}

TEST(SerialLineState, SettingTheRateLeavesARawLineWhateverWasLeftBefore) {
    std::string reason;
    SerialPeer *peer = serialPeer_create(&reason);
    if (peer == nullptr) {
        GTEST_SKIP() << "no serial line for this test: " << reason;
    }
    const char *device = serialPeer_devicePath(peer);
    struct Case {
        bool leftRtsCts;   // the careless program also left RTS/CTS on
        uint32_t flowCall; // serial_setFlowControl after the rate; NO_FLOW_CALL: none
        bool rtsCts;       // expected afterwards
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        // leftRtsCts  flowCall             rtsCts  why
        {false,        NO_FLOW_CALL,        false,  "XON/XOFF and the rest left on: the rate alone clears them"},
        {true,         NO_FLOW_CALL,        true,   "RTS/CTS left on stays: the flow-control call owns it"},
        {true,         SERIAL_FLOW_NONE,    false,  "then flow control off"},
        {false,        SERIAL_FLOW_RTS_CTS, true,   "then RTS/CTS on, as the device manager sets it"},
    };
    // clang-format on
    const Bytes bytes = lineBytes();
    for (const Case &c : cases) {
        std::string error;
        ASSERT_TRUE(serialLineState_spoil(device, c.leftRtsCts, &error)) << c.why << ": " << error;
        SerialLineState left;
        ASSERT_TRUE(serialLineState_read(device, &left, &error)) << c.why << ": " << error;
        ASSERT_TRUE(left.xonXoffOut && left.xonXoffIn)
            << c.why << ": the system did not keep XON/XOFF, so this shows nothing: "
            << serialLineState_describe(left);

        SerialPort *port = nullptr;
        ASSERT_EQ(SERIAL_STATUS_OK, serial_open(device, &port)) << serial_lastError();
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800)) << serial_lastError();
        if (c.flowCall != NO_FLOW_CALL) {
            ASSERT_EQ(SERIAL_STATUS_OK, serial_setFlowControl(port, c.flowCall))
                << serial_lastError();
        }
        serialPeer_drain(peer);
        size_t written = 0;
        EXPECT_EQ(SERIAL_STATUS_OK, serial_write(port, bytes.data(), bytes.size(), &written))
            << c.why << ": " << serial_lastError();
        Bytes sent(bytes.size());
        sent.resize(serialPeer_read(peer, sent.data(), sent.size(), ARRIVAL_TIMEOUT_MS));
        EXPECT_EQ(bytes, sent) << c.why << ": bytes the port wrote";
        ASSERT_TRUE(serialPeer_write(peer, bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, readFromPort(port, bytes.size())) << c.why << ": bytes the port read";
        EXPECT_EQ(SERIAL_STATUS_OK, serial_close(port)) << serial_lastError();

        SerialLineState now;
        ASSERT_TRUE(serialLineState_read(device, &now, &error)) << c.why << ": " << error;
        const struct {
            const char *field;
            long long got;
            long long expected;
        } fields[] = {
            {"baud", now.baud, 460800},
            {"data bits", now.dataBits, 8},
            {"parity", now.parity, 'N'},
            {"stop bits", now.stopBits, 1},
            {"XON/XOFF on output", now.xonXoffOut, false},
            {"XON/XOFF on input", now.xonXoffIn, false},
            {"RTS/CTS", now.rtsCts, c.rtsCts},
            {"DSR/DTR handshake", now.dsrDtrFlow, false},
            {"bytes dropped or altered", now.dropsOrAlters, false},
            {"abort on error", now.abortOnError, false},
        };
        for (const auto &f : fields) {
            EXPECT_EQ(f.expected, f.got)
                << c.why << ": " << f.field << "\n  left:  " << serialLineState_describe(left)
                << "\n  after: " << serialLineState_describe(now);
        }
    }
    serialPeer_destroy(peer);
}

} // namespace
