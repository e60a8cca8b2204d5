// Re-synchronising the dongle's parser before the reset (run under with-emu): a request cut short
// in the chip (a write that timed out, a purge at reconnect) swallows the following resets until
// its length is reached. Each case cuts a request at a different byte, closes the port, and opens
// the device again: the reset must be answered at once, at the first baud rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vocoder/manager_harness.h"
#include "waveform/vocoder/dv3000.h"
#include "waveform/vocoder/thumbdv.h"
#include "waveform/vocoder/thumbdv_connect.h"

namespace {

std::vector<uint8_t> encodeRequest(uint32_t count) {
    std::vector<int16_t> samples(count, 1000);
    std::vector<uint8_t> packet(DV3000_SPEECH_PACKET_SIZE(DV3000_MAX_SPEECH_SAMPLES));
    packet.resize(dv3000_buildEncodeRequest(samples.data(), count, packet.data(), packet.size()));
    return packet;
}

std::vector<uint8_t> decodeRequest() {
    const uint8_t ambe[DV3000_AMBE_BYTES] = {0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8};
    std::vector<uint8_t> packet(DV3000_CHANNEL_PACKET_SIZE);
    packet.resize(dv3000_buildDecodeRequest(ambe, sizeof ambe, packet.data(), packet.size()));
    return packet;
}

TEST(ThumbDVResync, ACutRequestDoesNotSwallowTheReset) {
    harness_captureLog();
    ASSERT_TRUE(harness_useEmulatorPort()) << "run through ctest (with-emu)";
    const std::vector<uint8_t> longest = encodeRequest(DV3000_MAX_SPEECH_SAMPLES);
    const std::vector<uint8_t> frame = encodeRequest(DV3000_FRAME_SAMPLES);
    const std::vector<uint8_t> decode = decodeRequest();
    const struct {
        const std::vector<uint8_t> *request;
        size_t sent; // bytes of it the chip took
        const char *why;
    } cases[] = {
        {&frame, 0, "nothing cut: the zeros are skipped"},
        {&longest, 1, "only the start byte: the zeros give a length of 0"},
        {&longest, 2, "cut inside the length field: 0x0200 bytes owed"},
        {&longest, 4, "a whole header"},
        {&frame, 167, "the middle of a 160-sample encode request"},
        {&longest, longest.size() - 1, "all but the last byte of the longest request"},
        {&decode, 10, "a decode request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SerialPort *port = thumbDV_findDevices();
        ASSERT_NE(port, nullptr) << thumbDV_lastError();
        // A product-ID request and the cut in one write: once the product ID is answered, the
        // chip has taken the cut bytes with it (before the reopening purges what it has not).
        std::vector<uint8_t> bytes(DV3000_PRODUCT_ID_REQUEST.bytes,
                                   DV3000_PRODUCT_ID_REQUEST.bytes +
                                       DV3000_PRODUCT_ID_REQUEST.length);
        bytes.insert(bytes.end(), c.request->begin(),
                     c.request->begin() + static_cast<std::ptrdiff_t>(c.sent));
        ASSERT_EQ(thumbDV_write(port, bytes.data(), bytes.size()), SERIAL_STATUS_OK);
        ASSERT_EQ(thumbDV_readPacket(port), THUMBDV_READ_OK) << thumbDV_lastError();
        ASSERT_EQ(thumbDV_lastControlField(), DV3000_FIELD_PRODUCT_ID);
        ASSERT_EQ(serial_close(port), SERIAL_STATUS_OK);
        const size_t from = harness_log().size();
        port = thumbDV_findDevices();
        ASSERT_NE(port, nullptr) << thumbDV_lastError();
        EXPECT_EQ(harness_count("Trying 230400", from), 0u) << harness_log().substr(from);
        EXPECT_TRUE(thumbDV_initialize(port)) << thumbDV_lastError();
        ASSERT_EQ(serial_close(port), SERIAL_STATUS_OK);
    }
}

} // namespace
