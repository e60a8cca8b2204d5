// A real D-STAR transmission recorded by another receiver: the demodulator and the header decoder
// must recover its radio header with a valid CRC, and so must the improved receive chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/rx_chain.h"

namespace {

const std::string RECORDING = std::string(CORVANE_FIXTURE_DIR) + "/dstar_f1zil_1.dis";

// 48 kHz signed 16-bit discriminator samples of the recording, as floats.
std::vector<float> readRecording() {
    std::vector<float> samples;
    FILE *f = fopen(RECORDING.c_str(), "rb");
    if (!f)
        return samples;
    uint8_t pair[2];
    while (fread(pair, 1, 2, f) == 2)
        samples.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)) / 32768.0f);
    fclose(f);
    return samples;
}

// Halves the rate with a 63-tap windowed-sinc low-pass (cut-off 9.6 kHz), so the demodulator sees
// the radio's 24 kHz. The recording's polarity is the opposite of the demodulator's, so the
// samples are negated as well.
std::vector<float> to24kInverted(const std::vector<float> &in) {
    constexpr int TAPS = 63;
    constexpr double PI = 3.14159265358979323846;
    double h[TAPS];
    double sum = 0.0;
    for (int k = 0; k < TAPS; ++k) {
        const double t = k - (TAPS - 1) / 2.0;
        const double fc = 9600.0 / 48000.0;
        const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * PI * fc * t) / (PI * t);
        const double window = 0.54 - 0.46 * std::cos(2.0 * PI * k / (TAPS - 1));
        h[k] = sinc * window;
        sum += h[k];
    }
    std::vector<float> out;
    for (size_t i = TAPS; i < in.size(); i += 2) {
        double y = 0.0;
        for (int k = 0; k < TAPS; ++k)
            y += h[k] * in[i - k];
        out.push_back(static_cast<float>(-y / sum));
    }
    return out;
}

// Bit sync (16 bits 1, 0 ..., at most 2 wrong) followed by the exact header frame sync.
bool headerSyncEndsAt(const std::vector<uint8_t> &bits, size_t end) {
    static const uint8_t frameSync[15] = {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    const size_t start = end - 31;
    int errors = 0;
    for (size_t i = 0; i < 16; ++i)
        errors += bits[start + i] != ((i & 1) ? 0 : 1);
    if (errors > 2)
        return false;
    return memcmp(&bits[start + 16], frameSync, 15) == 0;
}

TEST(DstarRecording, RadioHeaderIsDecodedWithValidCrc) {
    const std::vector<float> raw = readRecording();
    ASSERT_FALSE(raw.empty()) << "cannot read " << RECORDING;
    const std::vector<float> samples = to24kInverted(raw);

    GMSK_DEMOD *demod = gmskDemod_create();
    ASSERT_NE(demod, nullptr);
    std::vector<uint8_t> bits;
    std::vector<size_t> bitSample; // sample index of each decided bit
    for (size_t i = 0; i < samples.size(); ++i) {
        const int bit = gmskDemod_sample(demod, samples[i]);
        if (bit != GMSK_NO_BIT) {
            bits.push_back(static_cast<uint8_t>(bit));
            bitSample.push_back(i);
        }
    }
    gmskDemod_destroy(demod);
    // About 21.8 s at 4800 bit/s.
    ASSERT_GT(bits.size(), 100000u);

    int decoded = 0;
    uint8_t header[DSTAR_HEADER_BYTES] = {};
    size_t headerBit = 0;
    for (size_t end = 31; end + DSTAR_CODED_HEADER_BITS <= bits.size(); ++end) {
        if (!headerSyncEndsAt(bits, end))
            continue;
        uint8_t coded[DSTAR_CODED_HEADER_BYTES] = {};
        for (size_t j = 0; j < DSTAR_CODED_HEADER_BITS; ++j)
            coded[j >> 3] = static_cast<uint8_t>(coded[j >> 3] | (bits[end + j] << (j & 7)));
        uint8_t candidate[DSTAR_HEADER_BYTES];
        if (dstar_decodeHeader(coded, candidate) == 0) {
            if (decoded == 0) {
                memcpy(header, candidate, sizeof header);
                headerBit = end;
            }
            ++decoded;
        }
    }
    ASSERT_EQ(decoded, 1) << "expected exactly one radio header with a valid CRC";
    // About 1.59 s in.
    const double seconds = bitSample[headerBit] / 24000.0;
    EXPECT_NEAR(seconds, 1.59, 0.1);
    const DStarHeader *h = reinterpret_cast<const DStarHeader *>(header);
    EXPECT_EQ(h->flag1, 0x00);
    EXPECT_EQ(h->flag2, 0x00);
    EXPECT_EQ(h->flag3, 0x00);
    EXPECT_EQ(std::string(h->rpt2, 8), "F1ZIL  B");
    EXPECT_EQ(std::string(h->rpt1, 8), "F1ZIL  B");
    EXPECT_EQ(std::string(h->urcall, 8), "CQCQCQ  ");
    EXPECT_EQ(std::string(h->mycall, 8), "F1NSR   ");
    EXPECT_EQ(std::string(h->suffix, 4), "ID51");

    // The same header encoded again gives exactly the bit stream the other transmitter sent (this
    // part of the recording has no bit errors): interleaver, scrambler, code and CRC match a real
    // peer bit for bit.
    uint8_t reencoded[DSTAR_CODED_HEADER_BYTES];
    ASSERT_EQ(dstar_encodeHeader(header, reencoded), 0);
    int differences = 0;
    for (size_t j = 0; j < DSTAR_CODED_HEADER_BITS; ++j)
        differences += ((reencoded[j >> 3] >> (j & 7)) & 1) != bits[headerBit + j];
    RecordProperty("coded_bit_errors", differences);
    EXPECT_EQ(differences, 0) << "coded bits differ from the received ones in " << differences;
}

// The improved receive chain on the same 24 kHz samples reports that one radio header, at the same
// place in the recording.
TEST(DstarRecording, ImprovedChainDecodesTheSameRadioHeader) {
    const std::vector<float> raw = readRecording();
    ASSERT_FALSE(raw.empty()) << "cannot read " << RECORDING;
    const std::vector<float> samples = to24kInverted(raw);
    DStarCodec codec;
    dstarCodec_init(&codec);
    const DStarRxSyncPolicy policy{
        .maxErrors = 2, .missLimit = 3, .realignEnabled = 1, .realignBits = 24};
    ASSERT_EQ(0, dstarCodec_setRxSyncPolicy(&codec, &policy));
    DStarRxChain *chain = dstarRxChain_create(&DSTAR_RX_CHAIN_IMPROVED);
    ASSERT_NE(chain, nullptr);
    std::vector<std::string> headers;
    std::vector<double> seconds;
    for (size_t i = 0; i < samples.size(); ++i) {
        DStarRxEvents events;
        const int result = dstarRxChain_process(chain, &codec, samples[i], &events);
        ASSERT_GE(result, 0);
        // A slow-data header completes on a voice frame; the radio header never does.
        if (result == 1 && events.headerValid && !events.voiceValid) {
            headers.emplace_back(reinterpret_cast<const char *>(events.header + 3), 36);
            seconds.push_back(i / 24000.0);
        }
    }
    dstarRxChain_destroy(chain);
    ASSERT_EQ(1u, headers.size()) << "exactly one radio header";
    EXPECT_EQ(std::string("F1ZIL  BF1ZIL  BCQCQCQ  F1NSR   ID51"), headers[0]);
    // The header is complete 660 bits (137.5 ms) after its sync, which is about 1.59 s in.
    EXPECT_NEAR(seconds[0] - 660.0 / 4800.0, 1.59, 0.1);
}

} // namespace
