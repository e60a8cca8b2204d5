// Test helpers for the stream transport: audio packets built field by field (independently of the
// code under test) and a thread-safe capture of everything logPrintf writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The fields of one audio datagram; the defaults make a valid 1052-byte packet.
struct TestPacket {
    uint32_t header = 0x18600107; // type 1, C, TSI 1, TSF 2, count 0, 263 words
    uint32_t streamId = 0x84000001;
    uint32_t ouiWord = 0x00001C2D;
    uint32_t classWord = 0x534C03E3;
    uint32_t integer = 1700000000;
    uint32_t fractionalHigh = 0;
    uint32_t fractionalLow = 0;
    uint32_t sampleWord = 0x3F000000; // every payload word (0.5f)
    size_t length = 1052;             // bytes actually produced (padded with zeros or cut)
};

// Sets the packet count field (bits 19-16) of the header.
uint32_t testHeaderWithCount(uint32_t header, uint32_t count);
// The datagram's bytes, big-endian. Payload word i is sampleWord + i when `ramp` is set.
std::vector<uint8_t> testPacketBytes(const TestPacket &packet, bool ramp = false);
void testPutBe32(uint8_t *bytes, uint32_t value);
uint32_t testGetBe32(const uint8_t *bytes);

// Captures logPrintf's output while it lives; safe to read while other threads print.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    // Lines (with their line end) that contain `needle`.
    std::vector<std::string> linesWith(const std::string &needle) const;
    void clear();

  private:
    static void sink(const char *text, size_t length, void *context);
    mutable std::mutex mutex_;
    std::string text_;
};
