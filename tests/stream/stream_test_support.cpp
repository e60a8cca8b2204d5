// Test helpers for the stream transport.
#include "tests/stream/stream_test_support.h"

#include "waveform/common/log.h"

// Supplies the stream tests with big-endian packet bytes and with captured log text. Packets are
// assembled word by word from a TestPacket by the byte helpers here, so a mistake in the tested
// byte order code cannot hide itself. The capture registers itself as the log sink for its
// lifetime, and its mutex guards the collected text between printing threads and the reading test.
void testPutBe32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

uint32_t testGetBe32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Replaces bits 19 to 16 and keeps the rest; the count is taken modulo 16, so 0x12 is stored as 2.
uint32_t testHeaderWithCount(uint32_t header, uint32_t count) {
    return (header & ~0x000F0000u) | ((count & 0xF) << 16);
}

std::vector<uint8_t> testPacketBytes(const TestPacket &packet, bool ramp) {
    // At least 1052 bytes (7 header words and 256 payload words) are allocated even for a shorter
    // packet, so the fixed loops below stay in bounds; the final resize does the cutting.
    std::vector<uint8_t> bytes(packet.length > 1052 ? packet.length : 1052, 0);
    const uint32_t words[7] = {packet.header,       packet.streamId, packet.ouiWord,
                               packet.classWord,    packet.integer,  packet.fractionalHigh,
                               packet.fractionalLow};
    for (size_t i = 0; i < 7; i++)
        testPutBe32(&bytes[i * 4], words[i]);
    // The ramp is added to the raw 32-bit word, not to a float value.
    for (size_t i = 0; i < 256; i++)
        testPutBe32(&bytes[28 + i * 4],
                    ramp ? packet.sampleWord + static_cast<uint32_t>(i) : packet.sampleWord);
    bytes.resize(packet.length);
    return bytes;
}

LogCapture::LogCapture() {
    log_setSink(sink, this);
}

LogCapture::~LogCapture() {
    // Unregisters before the members are destroyed, since the sink's context is this object.
    log_setSink(nullptr, nullptr);
}

void LogCapture::sink(const char *text, size_t length, void *context) {
    auto *self = static_cast<LogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_.append(text, length);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::vector<std::string> LogCapture::linesWith(const std::string &needle) const {
    // Works on a copy taken by text(), which locks the mutex itself; locking here as well would
    // deadlock, as std::mutex is not recursive.
    std::string all = text();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // A last line without a newline is still returned, ending at the end of the text.
        end = end == std::string::npos ? all.size() : end + 1;
        std::string line = all.substr(start, end - start);
        if (line.find(needle) != std::string::npos)
            lines.push_back(line);
        start = end;
    }
    return lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}
