// Test helpers for the D-STAR framing tests: whole transmissions built with the library's transmit
// side, the modulator and demodulator around them, and a log of the receive events per bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/rx_chain.h"

namespace codec_support {

struct Station {
    const char *mycall = "N0CALL";
    const char *suffix = "ABCD";
    const char *urcall = "CQCQCQ";
    const char *rpt1 = "N0RPT  B";
    const char *rpt2 = "N0RPT  G";
    const char *message = "Hello from the tests";
};

// The transmit header record for a station (asserts that the library accepts it).
DStarTxHeader txHeader(const Station &station, uint64_t preambleBits = 1200);

// Bits of `frames` voice frames starting at frame number firstFrame; AMBE byte 0 of frame f is
// f & 0xFF so frames can be told apart, the rest the null pattern.
std::vector<uint8_t> voiceBits(const DStarTxHeader &tx, uint64_t firstFrame, size_t frames);

// Preamble, header sync, coded header, voice frames and (optionally) the end pattern.
std::vector<uint8_t> transmissionBits(const DStarTxHeader &tx, size_t frames, bool end = true);

// GMSK-modulated samples of the bits, then `pad` samples of the pulse shaper's tail.
std::vector<float> modulate(const std::vector<uint8_t> &bits, bool invert, size_t pad = 240);

struct Logged {
    size_t bit; // index of the bit that produced the events
    DStarRxEvents events;
};

// Receive events of a run, only the bits that produced something.
struct RxLog {
    std::vector<Logged> entries;
    size_t bits = 0;
    int failures = 0; // rxBit results other than 0

    size_t voiceFrames() const;
    std::vector<DStarSyncEvent> syncEvents() const;
    std::vector<std::string> messages() const;
    std::vector<std::string> headers(bool fromSlowData) const; // printable form, see headerText
    size_t ends() const;
};

// "flags=40,00,00 rpt2='N0RPT  G' rpt1='N0RPT  B' ur='CQCQCQ  ' my='N0CALL  ' sfx='ABCD'".
std::string headerText(const uint8_t *header39);

// Feeds bits one by one into the codec.
RxLog feedBits(DStarCodec &codec, const std::vector<uint8_t> &bits);

// Demodulates samples (negated first when invert) and feeds the bits into the codec.
RxLog feedSamples(DStarCodec &codec, const std::vector<float> &samples, bool invert);

// Runs samples (negated first when invert) through a receive chain of this configuration into
// the codec; bits are counted as the chain decides them.
RxLog feedChain(DStarCodec &codec, const DStarRxChainConfig &config,
                const std::vector<float> &samples, bool invert);

// Deterministic noise on every platform (no library maths): xorshift64* draws, a Gaussian value
// as the sum of twelve uniform draws minus six (mean 0, deviation 1, tails cut at 6).
struct Noise {
    uint64_t state;
    explicit Noise(uint64_t seed);
    double uniform(); // 0 ... 1
    double gaussian();
};

// samples plus Gaussian noise of deviation sigma.
std::vector<float> addNoise(const std::vector<float> &samples, double sigma, uint64_t seed);

// A codec with the engine's default receive policy (2 errors, 3 misses, realign 24).
void initCodec(DStarCodec &codec, bool lateEntry = false);

} // namespace codec_support
