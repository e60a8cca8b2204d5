// Test world of the engine: fake ports (output sink, registration, vocoder, clock, status reports),
// an engine set up with them, packets made to measure, and D-STAR transmissions built with the
// framing library. Everything runs in-process on the test's thread unless a test starts the
// scheduler thread; the fakes' lists are guarded for that case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "waveform/dstar/codec.h"
#include "waveform/engine/engine_config.h"
#include "waveform/stream/buffer_descriptor.h"

namespace engine_test {

constexpr uint32_t RX_STREAM = 0x00000100;
constexpr uint32_t TX_STREAM = 0x00000200;

// How the fake vocoder answers.
enum class VocoderMode {
    Echo,   // encode: a frame tagged like the request (AMBE byte 0 = tag & 0xFF, the rest the
            // null pattern), after `latency` takes; decode: 160 samples of a tone
    Silent, // accepts requests, never answers
};

struct SentPacket {
    uint32_t streamId;
    uint64_t sentAtNs;       // real monotonic clock
    std::vector<float> left; // left sample of each pair
    bool symmetric;          // left == right for every pair
};

struct World {
    // Output sink.
    std::vector<SentPacket> sent;
    bool sendFails = false;
    // Registration.
    bool idsValid = true;
    // Vocoder.
    VocoderMode mode = VocoderMode::Echo;
    uint32_t latency = 0; // takes before an encoded frame is handed out
    std::vector<uint64_t> encodeTags;
    uint32_t decodes = 0;
    uint32_t flushes = 0;
    // Clock (ns); advances by `tick` on every read when non-zero.
    uint64_t now = 1000000000ull;
    uint64_t tick = 0;
    // Status reports, one text each: "rx_header MYCALL", "rx_message text", "rx_end", "tx".
    std::vector<std::string> reports;
    // Log lines.
    std::string log;

    std::vector<std::string> logLines(const std::string &containing) const;
    size_t countReports(const std::string &prefix) const;
};

// The world of the running test (reset by setUpEngine).
World &world();

// The engine's defaults (as from an empty environment) with the station of the tests.
EngineConfig testConfig();
// engine_setUp with the fake ports; a vocoder handle is attached. Tears down a previous set-up.
void setUpEngine(const EngineConfig &config);
void tearDownEngine();

// A packet of the stream: `left` (at most 128) as both samples of its pairs, in host order.
BufferDescriptor *makePacket(uint32_t streamId, const float *left, uint32_t count,
                             uint32_t packetCount, uint32_t missing);

// Samples of a whole transmission as the radio's receiver hands them over: preamble, header,
// `frames` voice frames (AMBE byte 0 = frame number), the end pattern, `pad` samples of silence.
std::vector<float> transmissionSamples(size_t frames, size_t pad = 640);
// The same with one bit of the header frame sync turned over (0 ... 14): only the improved
// chain's soft header search finds that header.
std::vector<float> transmissionSamplesWrongSync(size_t frames, size_t wrongSyncBit);
// Index of the first sample of voice frame `frame`'s bit `bit` in transmissionSamples.
size_t transmissionSampleOf(size_t frame, size_t bit);

// Feeds samples as receive packets through the receive pipeline, 128 per packet; packets whose
// index is listed in `lost` are not delivered (the next one reports them missing).
void feedReceive(const std::vector<float> &samples, const std::vector<size_t> &lost = {});

// Demodulates samples (negated first when invert) into a fresh codec; counts what it found.
struct Decoded {
    std::vector<std::string> mycalls;
    std::vector<uint8_t> firstAmbeBytes; // AMBE byte 0 of each voice frame
    size_t ends = 0;
};
Decoded decodeSamples(const std::vector<float> &samples, bool invert);

// The left samples of every packet sent on the stream, in order.
std::vector<float> sentSamples(uint32_t streamId);
// A copy of the sent packets, taken under the fakes' lock (for a running scheduler thread).
std::vector<SentPacket> sentPackets();
// Queues a host-order packet as the listener does (payload in network order).
void enqueue(BufferDescriptor *d);
// Runs scheduler passes (advancing the fake clock one packet period each) until the phase is
// Idle; false when it did not get there within `passes`.
bool runUntilIdle(size_t passes);

} // namespace engine_test
