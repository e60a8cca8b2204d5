// Serial port layer and DV3000 exchange against a real tty: bytes in both directions, the receive
// queue level, purge, exclusive open, the settings the dongle needs, and reading, checking and
// dispatching packets as a peer sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/vocoder/log_capture.h"
#include "tests/vocoder/serial_peer.h"
#include "waveform/platform/process.h"
#include "waveform/platform/thread.h"
#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/serial_port.h"
#include "waveform/vocoder/thumbdv_protocol.h"

using serial_test::LogCapture;

namespace {

// Drives the serial layer and the DV3000 packet code over a live line, with the test playing the
// dongle at the far end. The fixture opens both ends, and its helpers wait for bytes to arrive
// before a test reads them, so a missing byte is not confused with a slow line. Replies are
// usually queued before the code under test runs, and what it sent is read back from the peer
// afterwards. The port, the reply handler, the last error and the last control field carry over
// between cases, so loops start by setting the baud rate, which empties the receive queue.
typedef std::vector<uint8_t> Bytes;

// Generous: the machine is shared, and under Wine the line runs through a relay process.
const uint32_t ARRIVAL_TIMEOUT_MS = 5000;

class SerialTty : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        peer = serialPeer_create(&reason);
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown,
        // which therefore has to cope with a null peer and a null port.
        if (peer == nullptr) {
            GTEST_SKIP() << "no serial line for this test: " << reason;
        }
        ASSERT_EQ(SERIAL_STATUS_OK, serial_open(serialPeer_devicePath(peer), &port))
            << serial_lastError();
        EXPECT_STREQ("", serial_lastError()) << "a successful open leaves no error text";
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800)) << serial_lastError();
        // The handler is global, so it is cleared before and after a test to keep one test's
        // handler from taking another's replies.
        thumbDV_setReplyHandler(nullptr);
        // Control replies are dumped only with verbose diagnostics; the cases look at the dumps.
        plat_envSet("CORVANE_DSTAR_VERBOSE_DIAG", "1");
    }
    void TearDown() override {
        plat_envUnset("CORVANE_DSTAR_VERBOSE_DIAG");
        thumbDV_setReplyHandler(nullptr);
        // Null after a skipped or failed set-up, and also when a test closed the port itself and
        // could not open it again.
        if (port != nullptr) {
            EXPECT_EQ(SERIAL_STATUS_OK, serial_close(port)) << serial_lastError();
        }
        serialPeer_destroy(peer);
    }

    // Waits until the device side has `count` bytes queued for reading; returns the last level.
    uint32_t waitForQueued(uint32_t count) {
        uint32_t queued = 0;
        for (uint32_t waited = 0; waited < ARRIVAL_TIMEOUT_MS; waited += 5) {
            EXPECT_EQ(SERIAL_STATUS_OK, serial_queueStatus(port, &queued, nullptr, nullptr))
                << serial_lastError();
            if (queued >= count) {
                break;
            }
            plat_sleepMs(5);
        }
        return queued;
    }

    // The peer sends the bytes; returns once they are all queued on the device side.
    void send(const Bytes &bytes) {
        ASSERT_TRUE(serialPeer_write(peer, bytes.data(), bytes.size()));
        ASSERT_EQ(bytes.size(), waitForQueued(static_cast<uint32_t>(bytes.size())));
    }

    // What the peer received from the device, `count` bytes expected.
    Bytes received(size_t count) {
        Bytes bytes(count);
        // Cut to what really came, so after a time-out the comparison sees a short block and not
        // one filled up with zeros.
        bytes.resize(serialPeer_read(peer, bytes.data(), count, ARRIVAL_TIMEOUT_MS));
        return bytes;
    }

    SerialPeer *peer = nullptr;
    SerialPort *port = nullptr;
};

// Two rounds give 512 bytes, so the step from 0xFF back to 0x00 is covered too. Among them are
// 0x0D and 0x0A, the XON/XOFF codes 0x11 and 0x13, and 0x03, which a tty in its usual text mode
// would act on or change.
Bytes allByteValues() {
    Bytes bytes;
    for (int round = 0; round < 2; ++round) {
        for (int v = 0; v < 256; ++v) {
            bytes.push_back(static_cast<uint8_t>(v));
        }
    }
    return bytes;
}

TEST_F(SerialTty, CarriesEveryByteValueBothWaysUnchanged) {
    // Raw 8-bit line: no CR/LF translation, no flow-control or signal characters eaten.
    const Bytes bytes = allByteValues();
    size_t written = 0;
    ASSERT_EQ(SERIAL_STATUS_OK, serial_write(port, bytes.data(), bytes.size(), &written))
        << serial_lastError();
    EXPECT_EQ(bytes.size(), written);
    EXPECT_EQ(bytes, received(bytes.size()));

    send(bytes);
    // The 16 spare bytes leave room for surplus data; if the line added some, the final comparison
    // would fail on the length.
    Bytes got(bytes.size() + 16);
    size_t total = 0;
    // One read may return only part of the block, so the parts are joined. Everything is already
    // queued at this point, so a read of 0 bytes is an error, and stopping there also keeps the
    // loop from running forever.
    while (total < bytes.size()) {
        size_t n = 0;
        ASSERT_EQ(SERIAL_STATUS_OK, serial_read(port, got.data() + total, got.size() - total, &n))
            << serial_lastError();
        ASSERT_GT(n, 0u) << "queued bytes must be readable";
        total += n;
    }
    got.resize(total);
    EXPECT_EQ(bytes, got);
}

TEST_F(SerialTty, ReadsReturnAtOnceWithWhatIsQueued) {
    uint8_t buffer[64];
    size_t n = 99;
    EXPECT_EQ(SERIAL_STATUS_OK, serial_read(port, buffer, sizeof(buffer), &n));
    EXPECT_EQ(0u, n) << "an empty line reads nothing and does not wait";

    send({1, 2, 3});
    EXPECT_EQ(SERIAL_STATUS_OK, serial_read(port, buffer, sizeof(buffer), &n));
    EXPECT_EQ(3u, n) << "a read asking for more returns what is there";
    // Asks for the level at once and shows that the read took the bytes out of the queue.
    EXPECT_EQ(0u, waitForQueued(0));
}

TEST_F(SerialTty, QueueLevelFollowsArrivalsAndSettingTheRatePurgesIt) {
    send(Bytes(10, 0x61));
    EXPECT_EQ(10u, waitForQueued(10));
    // Written directly and not through send(), which expects an empty queue: the 10 earlier bytes
    // are still unread, so the level goes from 10 to 15.
    ASSERT_TRUE(serialPeer_write(peer, Bytes(5, 0x62).data(), 5));
    EXPECT_EQ(15u, waitForQueued(15));

    // Other tests rely on this effect: they set the rate again between cases only to get rid of
    // unread replies.
    ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 230400)) << serial_lastError();
    uint32_t queued = 99;
    EXPECT_EQ(SERIAL_STATUS_OK, serial_queueStatus(port, &queued, nullptr, nullptr));
    EXPECT_EQ(0u, queued) << "changing the rate discards what was received";
    uint8_t buffer[16];
    size_t n = 99;
    // The read has to agree with the level, which shows that the bytes are really gone and not
    // merely left out of the count.
    EXPECT_EQ(SERIAL_STATUS_OK, serial_read(port, buffer, sizeof(buffer), &n));
    EXPECT_EQ(0u, n);
}

TEST_F(SerialTty, SecondOpenOfAnOpenPortIsRefusedAsBusy) {
    SerialPort *second = nullptr;
    SerialStatus status = serial_open(serialPeer_devicePath(peer), &second);
#ifdef _WIN32
    // Closing the second handle before the skip leaves the fixture's own port as the only one for
    // TearDown to close.
    if (status == SERIAL_STATUS_OK) {
        // Windows COM drivers refuse a second open; Wine's serial emulation lets it through.
        serial_close(second);
        GTEST_SKIP() << "this system lets a second handle open the COM port";
    }
#endif
    EXPECT_EQ(SERIAL_STATUS_DENIED, status);
    EXPECT_EQ(nullptr, second);
    std::string text = serial_lastError();
    EXPECT_NE(std::string::npos, text.find(" failed (")) << text;
    // The refused open must not disturb the first one.
    send({0x55});
    EXPECT_EQ(1u, waitForQueued(1));

    ASSERT_EQ(SERIAL_STATUS_OK, serial_close(port));
    // Cleared before the new open, so that TearDown does not close the old port a second time if
    // the open fails.
    port = nullptr;
    EXPECT_EQ(SERIAL_STATUS_OK, serial_open(serialPeer_devicePath(peer), &port))
        << "closed ports open again: " << serial_lastError();
}

TEST_F(SerialTty, SettingsTheDongleNeedsAreAcceptedOthersRefused) {
    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers and receive the
        // fixture's port as an argument.
        SerialStatus (*apply)(SerialPort *);
        SerialStatus expected;
        const char *expectedText; // nullptr: not checked
        const char *why;
    };
    // The cases run in order on one open port, so accepted settings stay in force for the ones
    // after them. For a refused setting the exact error text is checked as well as the status.
    const Case cases[] = {
        {[](SerialPort *p) { return serial_setBaudRate(p, 460800); }, 0, nullptr, "460800"},
        {[](SerialPort *p) { return serial_setBaudRate(p, 230400); }, 0, nullptr, "230400"},
        {[](SerialPort *p) { return serial_setFraming(p, 8, SERIAL_PARITY_NONE, 1); }, 0, nullptr,
         "8-N-1"},
        {[](SerialPort *p) { return serial_setFraming(p, 7, SERIAL_PARITY_NONE, 1); },
         SERIAL_STATUS_UNSUPPORTED, "Only 8-N-1 serial framing is supported", "7 data bits"},
        {[](SerialPort *p) { return serial_setFraming(p, 8, SERIAL_PARITY_EVEN, 1); },
         SERIAL_STATUS_UNSUPPORTED, "Only 8-N-1 serial framing is supported", "even parity"},
        {[](SerialPort *p) { return serial_setFraming(p, 8, SERIAL_PARITY_NONE, 2); },
         SERIAL_STATUS_UNSUPPORTED, "Only 8-N-1 serial framing is supported", "2 stop bits"},
        {[](SerialPort *p) { return serial_setTimeouts(p, 0, 0); }, 0, nullptr, "timeouts 0/0"},
        {[](SerialPort *p) { return serial_setFlowControl(p, SERIAL_FLOW_NONE); }, 0, nullptr,
         "no flow control"},
        {[](SerialPort *p) { return serial_setFlowControl(p, 1); }, SERIAL_STATUS_UNSUPPORTED,
         "Unsupported serial flow-control mode", "mode 1"},
        {[](SerialPort *p) { return serial_setFlowControl(p, 512); }, SERIAL_STATUS_UNSUPPORTED,
         "Unsupported serial flow-control mode", "mode 512"},
#ifdef _WIN32
        {[](SerialPort *p) { return serial_setLatency(p, 5); }, SERIAL_STATUS_UNAVAILABLE,
         "FTDI latency timer is unavailable through the Windows COM-port API", "latency"},
#else
        {[](SerialPort *p) { return serial_setLatency(p, 5); }, SERIAL_STATUS_UNAVAILABLE,
         "FTDI latency timer is unavailable for this serial device", "latency on a pty"},
#endif
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, c.apply(port)) << c.why << ": " << serial_lastError();
        if (c.expectedText != nullptr) {
            EXPECT_STREQ(c.expectedText, serial_lastError()) << c.why;
        }
    }
    // After the refusals the line still carries 8-bit data.
    const Bytes bytes = {0xFF, 0x80, 0x00, 0x7F};
    ASSERT_EQ(SERIAL_STATUS_OK, serial_write(port, bytes.data(), bytes.size(), nullptr));
    EXPECT_EQ(bytes, received(bytes.size()));
}

TEST_F(SerialTty, RtsCtsFlowControlIsAccepted) {
    EXPECT_EQ(SERIAL_STATUS_OK, serial_setFlowControl(port, SERIAL_FLOW_RTS_CTS))
        << serial_lastError();
}

// ---- DV3000 exchange over the line ----

bool handlerMatched;
Bytes handledPacket;
// The handler has no context argument, so its result and the packet travel through the two globals
// above. The bytes are copied so that the test can compare them after the read has returned.
bool recordReply(uint8_t, const uint8_t *packet, size_t length) {
    handledPacket.assign(packet, packet + length);
    return handlerMatched;
}

// Builds a packet of start byte 0x61, a two-byte length with the high byte first, type 0x00 and
// the payload. The length leaves out the 4 header bytes, so {0x39} becomes 61 00 01 00 39. The
// high byte is fixed at 0, which limits this helper to 255 payload bytes.
Bytes controlReply(std::initializer_list<uint8_t> payload) {
    Bytes packet = {0x61, 0x00, static_cast<uint8_t>(payload.size()), 0x00};
    packet.insert(packet.end(), payload);
    return packet;
}

TEST_F(SerialTty, ReadPacketChecksAndDispatchesWhatArrives) {
    // The length 0x018C is 396, so with the 4 header bytes the packet has 400 bytes, the largest
    // that is accepted. Its case looks for the dump line at offset 0x180 = 384, which shows that
    // the dump gets as far as the last 16 bytes.
    Bytes largest = {0x61, 0x01, 0x8C, 0x00, 0x39};
    largest.resize(400, 0x20);
    Bytes channel(15, 0);
    dv3000_buildChannelReply(Bytes(9, 0xA5).data(), channel.data(), channel.size());
    Bytes speech(DV3000_SPEECH_REPLY_SIZE(160), 0);
    dv3000_buildSpeechReply(std::vector<int16_t>(160, 7).data(), 160, speech.data(), speech.size());
    struct Case {
        Bytes arriving;
        ThumbDVReadResult expected;
        const char *expectedError; // "" for none recorded by this packet
        const char *expectedOutput;
        uint8_t expectedField; // last control field afterwards
        const char *why;
    };
    // "TimeOut #1" belongs to a header that is missing or short, "TimeOut #2" to a payload that is
    // short. The oversized case sends only its 4 header bytes, so the length has to be refused
    // before any payload is awaited; otherwise a time-out would be reported. Where a packet is
    // rejected or is not a control reply, the last field must still be the 0x55 set by the packet
    // before it.
    const Case cases[] = {
        {.arriving = controlReply({0x39}),
         .expected = THUMBDV_READ_OK,
         .expectedError = "",
         .expectedOutput = "Serial data\n0000:  61 00 01 00 39 ",
         .expectedField = 0x39,
         .why = "reset answer"},
        {.arriving = controlReply({}),
         .expected = THUMBDV_READ_OK,
         .expectedError = "",
         .expectedOutput = "Serial data\n0000:  61 00 00 00 ",
         .expectedField = 0x55,
         .why = "no payload: the last field stays"},
        {.arriving = largest,
         .expected = THUMBDV_READ_OK,
         .expectedError = "",
         .expectedOutput = "0180:  ",
         .expectedField = 0x39,
         .why = "396 payload bytes are accepted"},
        {.arriving = {0x62, 0x00, 0x01, 0x00, 0x39},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "DV3000 returned an invalid packet start byte 0x62",
         .expectedOutput = "ThumbDV: unknown byte from the DV3000, 0x62",
         .expectedField = 0x55,
         .why = "bad start byte"},
        {.arriving = {0x61, 0x01, 0x8D, 0x00},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "DV3000 returned an oversized packet (397 bytes)",
         .expectedOutput = "ThumbDV: serial packet too large, len=397 max=396",
         .expectedField = 0x55,
         .why = "one byte over the buffer"},
        {.arriving = {0x61, 0x00, 0x05, 0x00, 0x39, 0x00},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "Timed out waiting for a complete DV3000 packet",
         .expectedOutput = "TimeOut #2 ",
         .expectedField = 0x55,
         .why = "payload never completes"},
        {.arriving = {0x61, 0x00},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "Timed out waiting for a DV3000 packet header",
         .expectedOutput = "TimeOut #1",
         .expectedField = 0x55,
         .why = "header never completes"},
        {.arriving = {},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "Timed out waiting for a DV3000 packet header",
         .expectedOutput = "TimeOut #1",
         .expectedField = 0x55,
         .why = "silent dongle"},
        {.arriving = {0x61, 0x00, 0x01, 0x03, 0x00},
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedError = "DV3000 returned unsupported packet type 0x03",
         .expectedOutput = "Unrecognized packet type 0x03 ",
         .expectedField = 0x55,
         .why = "unknown type"},
        {.arriving = channel,
         .expected = THUMBDV_READ_OK,
         .expectedError = "",
         .expectedOutput = "CORVANE_DSTAR_DIAG stale_thumbdv_response type=encoded\n",
         .expectedField = 0x55,
         .why = "encoded reply nobody waits for"},
        {.arriving = speech,
         .expected = THUMBDV_READ_OK,
         .expectedError = "",
         .expectedOutput = "CORVANE_DSTAR_DIAG stale_thumbdv_response type=decoded\n",
         .expectedField = 0x55,
         .why = "decoded reply nobody waits for"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800)); // purge leftovers
        // A control reply with a field no case carries goes first, so "unchanged" shows.
        Bytes arriving = controlReply({0x55});
        arriving.insert(arriving.end(), c.arriving.begin(), c.arriving.end());
        // Both packets are fully queued before the first read, so a time-out in a case comes from
        // bytes that were left out, not from a slow line.
        send(arriving);
        {
            // A capture of its own for the leading reply; its dump would otherwise land in the
            // text searched for this case's output.
            LogCapture quiet;
            ASSERT_EQ(THUMBDV_READ_OK, thumbDV_readPacket(port)) << c.why;
        }
        ASSERT_EQ(0x55, thumbDV_lastControlField()) << c.why;
        // Cleared after the leading reply, so an empty expected error means that the packet under
        // test recorded none.
        thumbDV_clearError();
        LogCapture log;
        EXPECT_EQ(c.expected, thumbDV_readPacket(port)) << c.why;
        EXPECT_STREQ(c.expectedError, thumbDV_lastError()) << c.why;
        EXPECT_NE(std::string::npos, log.text().find(c.expectedOutput)) << c.why << ": output was\n"
                                                                        << log.text();
        EXPECT_EQ(c.expectedField, thumbDV_lastControlField()) << c.why;
    }
}

TEST_F(SerialTty, RepliesGoToTheHandlerWhole) {
    // With a handler installed, its return value decides whether an encoded reply is logged as
    // stale. TearDown removes it again.
    thumbDV_setReplyHandler(recordReply);
    Bytes channel(15, 0);
    dv3000_buildChannelReply(Bytes(9, 0x3C).data(), channel.data(), channel.size());
    struct Case {
        bool matched;
        const char *why;
    };
    for (const Case &c : {Case{.matched = true, .why = "matched: no stale line"},
                          Case{.matched = false, .why = "unmatched: stale"}}) {
        handlerMatched = c.matched;
        // Emptied each round so that a packet kept from the round before cannot hide a handler
        // that was not called.
        handledPacket.clear();
        send(channel);
        LogCapture log;
        EXPECT_EQ(THUMBDV_READ_OK, thumbDV_readPacket(port)) << c.why;
        EXPECT_EQ(channel, handledPacket) << c.why;
        // A handler that returns true must leave no stale line, and one that returns false exactly
        // one.
        EXPECT_EQ(c.matched ? 0u : 1u, log.count("stale_thumbdv_response type=encoded")) << c.why;
    }
}

TEST_F(SerialTty, ResetAndIdentifyNeedsReadyThenProductId) {
    const Bytes ready = controlReply({0x39});
    // The payload is the field 0x30, eight characters and a closing zero byte: 10 bytes, or 14
    // with the header.
    const Bytes productId = controlReply({0x30, 'A', 'M', 'B', 'E', '3', '0', '0', '0', 0x00});
    Bytes requests(DV3000_RESET_REQUEST.bytes,
                   DV3000_RESET_REQUEST.bytes + DV3000_RESET_REQUEST.length);
    requests.insert(requests.end(), DV3000_PRODUCT_ID_REQUEST.bytes,
                    DV3000_PRODUCT_ID_REQUEST.bytes + DV3000_PRODUCT_ID_REQUEST.length);
    struct Case {
        std::vector<Bytes> replies;
        int expected;
        size_t expectedSent; // bytes of the requests that went out
        const char *expectedError;
        const char *expectedOutput;
        const char *why;
    };
    // The replies are queued before the call, so the first case can succeed only if the reset does
    // not discard received data. An expectedSent of 5 covers the reset request alone and 10 covers
    // both requests. A wrong answer and a missing answer to the reset must end in the same error
    // text, with the output telling them apart.
    const Case cases[] = {
        {.replies = {ready, productId},
         .expected = 0,
         .expectedSent = 10,
         .expectedError = "",
         .expectedOutput = "",
         .why = "a dongle that answers both"},
        {.replies = {productId, productId},
         .expected = -1,
         .expectedSent = 5,
         .expectedError = "No valid DV3000 reset response was received",
         .expectedOutput = "Could not reset serial port {path}\n",
         .why = "wrong answer to the reset"},
        {.replies = {},
         .expected = -1,
         .expectedSent = 5,
         .expectedError = "No valid DV3000 reset response was received",
         .expectedOutput = "TimeOut #1",
         .why = "no answer at all"},
        {.replies = {ready, ready},
         .expected = -1,
         .expectedSent = 10,
         .expectedError = "No valid DV3000 product-ID response was received",
         .expectedOutput = "Could not read the DV3000 product ID from {path}\n",
         .why = "no product ID"},
        {.replies = {ready, {0x62, 0, 0, 0}},
         .expected = -1,
         .expectedSent = 10,
         .expectedError = "No valid DV3000 product-ID response was received",
         .expectedOutput = "ThumbDV: unknown byte from the DV3000, 0x62",
         .why = "garbage for the product ID"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800));
        // Setting the rate clears the device's side; this clears requests left on the peer's side
        // by the case before, so that received() starts at the first byte of this case.
        serialPeer_drain(peer);
        Bytes arriving;
        for (const Bytes &reply : c.replies) {
            arriving.insert(arriving.end(), reply.begin(), reply.end());
        }
        // With no replies there is nothing to wait for, and the call has to run into its own
        // time-out.
        if (!arriving.empty()) {
            send(arriving);
        }
        thumbDV_clearError();
        LogCapture log;
        EXPECT_EQ(c.expected, thumbDV_resetAndIdentify(port)) << c.why;
        EXPECT_STREQ(c.expectedError, thumbDV_lastError()) << c.why;
        // The failing step names the port by its path.
        std::string expectedOutput = c.expectedOutput;
        // The port name is known only at run time, so the 6 characters of "{path}" are replaced
        // with it here. Texts without the mark stay as they are. An empty text is found at
        // position 0, so the successful case puts no condition on the output.
        size_t at = expectedOutput.find("{path}");
        if (at != std::string::npos)
            expectedOutput.replace(at, 6, port->path);
        EXPECT_NE(std::string::npos, log.text().find(expectedOutput)) << c.why << "\n"
                                                                      << log.text();
        EXPECT_EQ(Bytes(requests.begin(), requests.begin() + c.expectedSent),
                  received(c.expectedSent))
            << c.why;
    }
}

TEST_F(SerialTty, InitializeSendsTheEightPacketsEachAnswered) {
    Bytes requests;
    for (const Dv3000Request &request : DV3000_INIT_REQUESTS) {
        requests.insert(requests.end(), request.bytes, request.bytes + request.length);
    }
    Bytes replies;
    for (int i = 0; i < 8; ++i) {
        // Byte 4 is the first one after the 4-byte header, the field the request addresses. The
        // answer repeats it followed by 0x00, which makes each reply 6 bytes long and the whole
        // set 48.
        Bytes reply = controlReply({DV3000_INIT_REQUESTS[i].bytes[4], 0x00});
        replies.insert(replies.end(), reply.begin(), reply.end());
    }
    struct Mode {
        const char *verbose; // CORVANE_DSTAR_VERBOSE_DIAG; nullptr: unset
        size_t dumps;
        const char *why;
    };
    // A null entry unsets the variable, which is needed because SetUp has already set it to "1".
    // Unset and "0" must both give no dumps, while the requests sent stay the same in all three
    // modes.
    const Mode modes[] = {
        {"1", 8, "with verbose diagnostics each answer is shown"},
        {nullptr, 0, "by default the answers are not shown"},
        {"0", 0, "verbose diagnostics off"},
    };
    for (const Mode &m : modes) {
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800));
        serialPeer_drain(peer);
        if (m.verbose)
            plat_envSet("CORVANE_DSTAR_VERBOSE_DIAG", m.verbose);
        else
            plat_envUnset("CORVANE_DSTAR_VERBOSE_DIAG");
        // All eight answers wait in the queue before the first command goes out, so initialization
        // must take them one per command and must not purge the queue in between.
        send(replies);
        LogCapture log;
        EXPECT_TRUE(thumbDV_initialize(port)) << m.why << ": " << thumbDV_lastError();
        // Counts the heading that starts a dump, so 8 means one dump for each of the eight
        // answers.
        EXPECT_EQ(m.dumps, log.count("Serial data\n")) << m.why;
        EXPECT_EQ(requests, received(requests.size())) << m.why;
    }

    // Only three answers: the fourth command fails, quoting why.
    ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800));
    serialPeer_drain(peer);
    // Three replies of 6 bytes, 18 in all. Commands 0, 1 and 2 find their answers; the fourth,
    // numbered 3 in the error text, finds an empty queue and times out on the header.
    send(Bytes(replies.begin(), replies.begin() + 3 * 6));
    EXPECT_FALSE(thumbDV_initialize(port));
    EXPECT_STREQ("ThumbDV initialization command 3 failed: Timed out waiting for a DV3000 packet "
                 "header",
                 thumbDV_lastError());
}

// A reply part that comes later than the service's wait is still read within a longer limit; a
// queued reply is read at once whatever the limit, and with none queued a limit of 0 ends the
// wait at the first empty poll.
TEST_F(SerialTty, ReadPacketWithinWaitsUpToItsLimit) {
    const Bytes reply = controlReply({0x39});
    // Split after the 4 header bytes, so that the wait for a header and the wait for a payload can
    // each be made late separately.
    const Bytes header(reply.begin(), reply.begin() + 4);
    const Bytes payload(reply.begin() + 4, reply.end());
    // Several times the service's wait; the limit of the late cases is far longer still.
    const uint32_t LATE_MS = 5 * THUMBDV_REPLY_WAIT_MS;
    struct Case {
        Bytes atOnce; // queued before the read starts
        Bytes late;   // sent LATE_MS after it started
        uint32_t limitMs;
        ThumbDVReadResult expected;
        const char *expectedOutput; // "" for no time-out line
        const char *why;
    };
    // The late cases must succeed without any time-out line, although the bytes come after five
    // times the usual wait. With a limit of 0 the result depends only on what is queued: a full
    // reply is read, nothing gives time-out #1, and a header alone gives time-out #2.
    const Case cases[] = {
        {.atOnce = {},
         .late = reply,
         .limitMs = ARRIVAL_TIMEOUT_MS,
         .expected = THUMBDV_READ_OK,
         .expectedOutput = "",
         .why = "the header comes later than the service waits"},
        {.atOnce = header,
         .late = payload,
         .limitMs = ARRIVAL_TIMEOUT_MS,
         .expected = THUMBDV_READ_OK,
         .expectedOutput = "",
         .why = "the payload comes later than the service waits"},
        {.atOnce = reply,
         .late = {},
         .limitMs = 0,
         .expected = THUMBDV_READ_OK,
         .expectedOutput = "",
         .why = "a queued reply needs no wait"},
        {.atOnce = {},
         .late = {},
         .limitMs = 0,
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedOutput = "TimeOut #1",
         .why = "no limit, nothing queued"},
        {.atOnce = header,
         .late = {},
         .limitMs = 0,
         .expected = THUMBDV_READ_BAD_PACKET,
         .expectedOutput = "TimeOut #2 ",
         .why = "no limit, the payload missing"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SERIAL_STATUS_OK, serial_setBaudRate(port, 460800)); // purge leftovers
        // A control reply with a field no case carries goes first, so "unchanged" shows.
        send(controlReply({0x55}));
        {
            LogCapture quiet;
            ASSERT_EQ(THUMBDV_READ_OK, thumbDV_readPacket(port)) << c.why;
        }
        // The leading reply has been read by now, so the queue is empty again, as send() requires.
        // An empty block has nothing to queue and is left out.
        if (!c.atOnce.empty())
            send(c.atOnce);
        // The late part comes from a second thread because the read under test blocks this one.
        // The thread uses the case and the peer by reference.
        std::thread sender([&] {
            if (c.late.empty())
                return;
            plat_sleepMs(LATE_MS); // the dongle is late, on purpose
            EXPECT_TRUE(serialPeer_write(peer, c.late.data(), c.late.size())) << c.why;
        });
        LogCapture log;
        ThumbDVReadResult result = thumbDV_readPacketWithin(port, c.limitMs);
        // Joined before the results are checked and before the next round, so the references stay
        // valid and no late write can spill into the following case.
        sender.join();
        EXPECT_EQ(c.expected, result) << c.why;
        // An empty expected text is a condition of its own: waiting past the usual time must not
        // log a time-out as long as the limit has not run out.
        if (*c.expectedOutput)
            EXPECT_NE(std::string::npos, log.text().find(c.expectedOutput))
                << c.why << ": output was\n"
                << log.text();
        else
            EXPECT_EQ(std::string::npos, log.text().find("TimeOut")) << c.why << "\n" << log.text();
        // 0x39 shows that the awaited reply was processed; after a failed read the 0x55 from the
        // leading reply must still be there.
        EXPECT_EQ(c.expected == THUMBDV_READ_OK ? 0x39 : 0x55, thumbDV_lastControlField()) << c.why;
    }
}

// A plain TEST without the fixture, so it also runs where no serial line is set up. The null port
// must come back as an error from all three entry points.
TEST(ThumbDVWrite, WithoutAPortFailsWithStatusOne) {
    LogCapture log;
    EXPECT_EQ(SERIAL_STATUS_NO_PORT,
              thumbDV_write(nullptr, DV3000_RESET_REQUEST.bytes, DV3000_RESET_REQUEST.length));
    EXPECT_STREQ("ThumbDV serial handle is unavailable", thumbDV_lastError());
    EXPECT_NE(std::string::npos, log.text().find("Could not write to serial port. Timeout"));
    EXPECT_EQ(-1, thumbDV_resetAndIdentify(nullptr));
    EXPECT_FALSE(thumbDV_initialize(nullptr));
    // Commands are numbered from 0, so the very first one fails here. The write error is quoted
    // after the command number, in the same form as the time-out quoted for command 3.
    EXPECT_STREQ("ThumbDV initialization command 0 failed: ThumbDV serial handle is unavailable",
                 thumbDV_lastError());
}

} // namespace
