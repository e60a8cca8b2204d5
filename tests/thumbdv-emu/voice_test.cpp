// thumbdv-emu carries real speech: encode requests give 9-byte channel frames whose decoding
// reproduces the input signal; frames that did not come from its encoder decode to silence.
#include "tests/thumbdv-emu/emu_session.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Sends generated sine tones through encode and decode requests and measures the samples that come
// back. encodeFrame() and decodeFrame() each do one request and reply; rms() then judges loudness
// and powerAt() pitch. Both frame helpers return an empty vector when the exchange fails, so a
// result's size has to be checked before its data is used. The codec follows its input over
// several frames, so the frames of one signal go through one initialised session in order.
constexpr double RATE = 8000.0;
constexpr int FRAMES = 25;         // half a second
constexpr int SETTLED_FRAME = 5;   // the codec needs a few frames to follow the input
constexpr double AMPLITUDE = 2000; // codec2 squeezes loud pure tones; speech-like level

// Power of `samples` at `frequency` (Goertzel), normalised by the length.
double powerAt(const std::vector<int16_t> &samples, double frequency) {
    // The recurrence needs only this factor for each frequency: 1000 Hz at 8000 samples a second
    // gives 2 cos(45°), about 1.414.
    double coefficient = 2 * std::cos(2 * M_PI * frequency / RATE);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Dividing by the length squared makes results comparable: a sine of amplitude A over whole
    // periods gives about A²/4, so 2000 gives about 1,000,000 for any length.
    return power / (double(samples.size()) * double(samples.size()));
}

double rms(const std::vector<int16_t> &samples) {
    double sum = 0;
    for (int16_t x : samples) {
        sum += double(x) * x;
    }
    // An empty vector gives 0/0, a NaN, which passes neither a greater-than nor an equality check.
    return std::sqrt(sum / double(samples.size()));
}

// Encodes one frame and returns its 9 AMBE bytes (taken by the service's parser).
std::vector<uint8_t> encodeFrame(EmuSession &session, const int16_t *samples) {
    std::vector<uint8_t> reply;
    if (!session.exchange(encodeRequest(samples, DV3000_FRAME_SAMPLES), &reply)) {
        return {};
    }
    // GoogleTest's ASSERT_ macros need a function returning void, so mismatches are recorded with
    // EXPECT_ and the function goes on to the parser.
    EXPECT_EQ(reply.size(), size_t(DV3000_CHANNEL_PACKET_SIZE));
    EXPECT_EQ(reply[3], DV3000_TYPE_CHANNEL);
    EXPECT_EQ(reply[5], DV3000_AMBE_BITS);
    std::vector<uint8_t> ambe(DV3000_AMBE_BYTES);
    // Cut to the count the parser reports, so that a short result shows up in the caller's size
    // check.
    ambe.resize(dv3000_takeChannelBytes(reply.data(), reply.size(), ambe.data(), ambe.size()));
    return ambe;
}

// Decodes one frame and returns its samples (taken by the service's parser).
std::vector<int16_t> decodeFrame(EmuSession &session, const uint8_t *ambe) {
    std::vector<uint8_t> reply;
    if (!session.exchange(decodeRequest(ambe), &reply)) {
        return {};
    }
    EXPECT_EQ(reply[3], DV3000_TYPE_SPEECH);
    // The payload length is sent high byte first, in bytes 1 and 2 of the header.
    EXPECT_EQ((reply[1] << 8 | reply[2]), DV3000_SPEECH_PAYLOAD);
    std::vector<int16_t> samples(DV3000_FRAME_SAMPLES);
    samples.resize(dv3000_takeSpeechSamples(reply.data(), reply.size(), samples.data()));
    return samples;
}

TEST(EmuVoice, ToneKeepsItsPitchThroughEncodeAndDecode) {
    struct Case {
        double frequency;
        double other; // a frequency the output must hold much less of
        const char *why;
    };
    const Case cases[] = {
        {1000, 500, "1 kHz tone"},
        {400, 1000, "400 Hz tone: the output follows the input, not a fixed tone"},
    };
    for (const Case &c : cases) {
        EmuSession session;
        ASSERT_TRUE(session.start({})) << session.error();
        ASSERT_TRUE(session.initialise()) << c.why;
        std::vector<int16_t> input, output;
        for (int frame = 0; frame < FRAMES; ++frame) {
            int16_t block[DV3000_FRAME_SAMPLES];
            for (int i = 0; i < DV3000_FRAME_SAMPLES; ++i) {
                // Time runs on across frames, so the blocks join into one unbroken wave instead of
                // restarting at phase zero.
                double t = (frame * DV3000_FRAME_SAMPLES + i) / RATE;
                block[i] = int16_t(AMPLITUDE * std::sin(2 * M_PI * c.frequency * t));
            }
            std::vector<uint8_t> ambe = encodeFrame(session, block);
            ASSERT_EQ(ambe.size(), size_t(DV3000_AMBE_BYTES)) << c.why << " frame " << frame;
            std::vector<int16_t> decoded = decodeFrame(session, ambe.data());
            ASSERT_EQ(decoded.size(), size_t(DV3000_FRAME_SAMPLES)) << c.why;
            // The first five frames are still sent, to settle the codec, but neither their input
            // nor their output is measured; 20 frames remain on both sides.
            if (frame >= SETTLED_FRAME) {
                input.insert(input.end(), block, block + DV3000_FRAME_SAMPLES);
                output.insert(output.end(), decoded.begin(), decoded.end());
            }
        }
        // The input's RMS is about 1414 (2000 / √2), so the limits below allow an output between
        // about 283 and 4243.
        double level = rms(output) / rms(input);
        // A ratio of powers, so the limit of 10 means roughly 3.2 times the amplitude. Silent
        // output would give 0/0 and fail the check.
        double purity = powerAt(output, c.frequency) / powerAt(output, c.other);
        EXPECT_GT(level, 0.2) << c.why;
        EXPECT_LT(level, 3.0) << c.why;
        EXPECT_GT(purity, 10.0) << c.why;
        RecordProperty(std::string("level_") + std::to_string(int(c.frequency)),
                       std::to_string(level));
        RecordProperty(std::string("purity_") + std::to_string(int(c.frequency)),
                       std::to_string(purity));
    }
}

TEST(EmuVoice, ForeignFramesDecodeToSilence) {
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    ASSERT_TRUE(session.initialise());
    int16_t tone[DV3000_FRAME_SAMPLES];
    for (int i = 0; i < DV3000_FRAME_SAMPLES; ++i) {
        tone[i] = int16_t(AMPLITUDE * std::sin(2 * M_PI * 1000 * i / RATE));
    }
    std::vector<uint8_t> genuine = encodeFrame(session, tone);
    ASSERT_EQ(genuine.size(), size_t(DV3000_AMBE_BYTES));
    std::vector<uint8_t> damaged = genuine;
    // XOR changes the bit whatever its value was, so this frame is sure to differ from the genuine
    // one.
    damaged[3] ^= 0x10;

    struct Case {
        std::vector<uint8_t> ambe;
        const char *why;
    };
    const Case cases[] = {
        {{0x9E, 0x8D, 0x32, 0x88, 0x26, 0x1A, 0x3F, 0x61, 0xE8}, "the null AMBE pattern"},
        {std::vector<uint8_t>(DV3000_AMBE_BYTES, 0), "all zero bytes"},
        {damaged, "an encoded frame with one bit flipped"},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> decoded = decodeFrame(session, c.ambe.data());
        ASSERT_EQ(decoded.size(), size_t(DV3000_FRAME_SAMPLES)) << c.why;
        // An exact comparison works here: the result is 0.0 only when each sample is zero.
        EXPECT_EQ(rms(decoded), 0.0) << c.why;
    }
    // The genuine frame, decoded a few times so the decoder settles, is not silent.
    std::vector<int16_t> decoded;
    for (int i = 0; i < SETTLED_FRAME; ++i) {
        // Only the last round's samples are kept, after the same frame has been fed in five times.
        decoded = decodeFrame(session, genuine.data());
    }
    EXPECT_GT(rms(decoded), 100.0) << "the genuine frame";
}

TEST(EmuVoice, ShortEncodeRequestStillGivesOneFrame) {
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    ASSERT_TRUE(session.initialise());
    // Half of a 160-sample frame; the reply must still be one channel packet of the usual size.
    int16_t samples[80] = {};
    std::vector<uint8_t> reply;
    ASSERT_TRUE(session.exchange(encodeRequest(samples, 80), &reply));
    EXPECT_EQ(reply.size(), size_t(DV3000_CHANNEL_PACKET_SIZE));
    EXPECT_EQ(reply[3], DV3000_TYPE_CHANNEL);
}

} // namespace
