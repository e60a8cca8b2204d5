// radio-sim's receive-audio impairments: offset, linear drift and seeded noise on each clip, the
// options that set them, and the impaired samples as the sim sends them.
#include "tests/radio-sim/sim_harness.h"
#include "tools/radio-sim/audio_impair.h"
#include "tools/radio-sim/sim_options.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The stream id expected in word 1 of receive-input packets; the test below passes no --stream-ids
// to change it.
constexpr uint32_t RX_IN = 0x40000001;

// Drift is the whole change from the first sample to the last, not a step per sample. In the third
// row, index 50 of 0 to 100 gets 0.2 - 0.4 * 50 / 100 = 0, and index 100 gets 0.2 - 0.4 = -0.2.
// With one sample there is no distance to drift over, so the offset alone applies.
TEST(RadioSimImpair, OffsetAndDriftAcrossAClip) {
    // clang-format off
    const struct {
        double offset, drift;
        size_t length;
        float first, middle, last; // added to the samples at 0, (length - 1) / 2, length - 1
        const char *why;
    } cases[] = {
        {0.25, 0.0,  101, 0.25f,  0.25f, 0.25f, "a constant offset"},
        {0.0,  0.5,  101, 0.0f,   0.25f, 0.5f,  "a drift from 0 to 0.5"},
        {0.2, -0.4,  101, 0.2f,   0.0f, -0.2f,  "+0.2 drifting to -0.2"},
        {-0.3, 1.0,  1,   -0.3f, -0.3f, -0.3f,  "a one-sample clip takes the offset only"},
        {0.0,  0.0,  101, 0.0f,   0.0f,  0.0f,  "nothing set: the clip is untouched"},
    };
    // clang-format on
    for (const auto &c : cases) {
        AudioImpairment impairment;
        impairment.offset = c.offset;
        impairment.drift = c.drift;
        // Noise is not set in this table, so a non-zero offset or drift is what has to make the
        // impairment active.
        EXPECT_EQ(c.offset != 0.0 || c.drift != 0.0, audioImpair_active(impairment)) << c.why;
        std::vector<float> clip(c.length);
        // The clip alternates between -0.5 and 0.5, so an impairment that replaced or scaled the
        // samples instead of adding to them would show up in the differences below.
        for (size_t i = 0; i < clip.size(); ++i)
            clip[i] = (i % 2 ? 0.5f : -0.5f);
        // audioImpair_apply changes the clip in place, so the input is copied first to measure
        // what was added.
        const std::vector<float> original = clip;
        ImpairNoise noise;
        impairNoise_seed(&noise, impairment.seed);
        audioImpair_apply(impairment, &noise, &clip);
        ASSERT_EQ(c.length, clip.size()) << c.why;
        // For 101 samples this is index 50, exactly half way; for one sample it is 0, so first,
        // middle and last are the same sample.
        const size_t middle = (c.length - 1) / 2;
        // The differences are taken in float, so they may miss the decimal value by a rounding
        // error; 1e-6 allows for that.
        EXPECT_NEAR(c.first, clip[0] - original[0], 1e-6) << c.why;
        EXPECT_NEAR(c.middle, clip[middle] - original[middle], 1e-6) << c.why;
        EXPECT_NEAR(c.last, clip.back() - original.back(), 1e-6) << c.why;
    }
    // An empty clip has no last sample, and its size_t length minus one would wrap to a huge
    // number. All three impairments are set here, and the clip must come back still empty.
    std::vector<float> empty;
    ImpairNoise noise;
    impairNoise_seed(&noise, 1);
    audioImpair_apply(AudioImpairment{0.5, 0.5, 0.1, 1}, &noise, &empty);
    EXPECT_TRUE(empty.empty());
}

TEST(RadioSimImpair, NoiseHasItsDeviationAndRepeatsWithItsSeed) {
    // Each call seeds a fresh noise state, so the result depends on sigma and seed alone and not
    // on earlier calls.
    auto noisy = [](double sigma, uint64_t seed) {
        AudioImpairment impairment;
        impairment.noise = sigma;
        impairment.seed = seed;
        // The clip starts as zeros, so what comes out is the noise itself. With 200000 samples the
        // mean of normal noise strays by about sigma / 447, or 0.0022 sigma, which leaves ample
        // room inside the 0.01 sigma allowed below.
        std::vector<float> clip(200000, 0.0f);
        ImpairNoise noise;
        impairNoise_seed(&noise, seed);
        audioImpair_apply(impairment, &noise, &clip);
        return clip;
    };
    // clang-format off
    const struct { double sigma; uint64_t seed; const char *why; } cases[] = {
        {0.1, 1,  "deviation 0.1"},
        {0.5, 77, "deviation 0.5, another seed"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::vector<float> clip = noisy(c.sigma, c.seed);
        double sum = 0.0, squares = 0.0;
        for (float x : clip) {
            sum += x;
            // The square is formed in double, so float rounding does not build up over the 200000
            // terms.
            squares += static_cast<double>(x) * x;
        }
        const double mean = sum / clip.size();
        // The variance is the mean of the squares less the square of the mean.
        const double deviation = std::sqrt(squares / clip.size() - mean * mean);
        EXPECT_NEAR(0.0, mean, 0.01 * c.sigma) << c.why;
        EXPECT_NEAR(c.sigma, deviation, 0.02 * c.sigma) << c.why;
        // The two vectors are compared bit for bit, with no tolerance: a recorded seed must give
        // the same audio again.
        EXPECT_EQ(clip, noisy(c.sigma, c.seed)) << c.why << ": the same seed, the same noise";
        EXPECT_NE(clip, noisy(c.sigma, c.seed + 1)) << c.why << ": another seed, other noise";
    }
}

TEST(RadioSimImpair, OptionsSetTheImpairment) {
    // clang-format off
    const struct {
        std::vector<std::string> args;
        bool good;
        // Read for good rows only; a refused row leaves it at its defaults and the loop moves on
        // before comparing.
        AudioImpairment expected;
        const char *why;
    } cases[] = {
        {{}, true, {0.0, 0.0, 0.0, 1}, "defaults: nothing"},
        {{"--rx-offset", "0.3"}, true, {0.3, 0.0, 0.0, 1}, "offset"},
        {{"--rx-offset", "-0.2", "--rx-drift", "0.4"}, true, {-0.2, 0.4, 0.0, 1}, "offset and drift"},
        {{"--rx-noise", "0.05", "--rx-noise-seed", "42"}, true, {0.0, 0.0, 0.05, 42}, "noise and seed"},
        {{"--rx-noise", "-0.1"}, false, {}, "a negative deviation"},
        {{"--rx-offset", "high"}, false, {}, "not a number"},
        {{"--rx-drift", "inf"}, false, {}, "not finite"},
        {{"--rx-noise-seed", "-3"}, false, {}, "a negative seed"},
        {{"--rx-offset"}, false, {}, "no value"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Each row gets a program name and an address in front. The first row, with no arguments
        // of its own, shows that these are accepted, so a refusal comes from what the row adds.
        std::vector<std::string> words = {"radio-sim", "--addr", "127.0.0.1"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // argv points into the strings of words, so words must not be changed or resized from here
        // until the parse is done.
        for (std::string &w : words)
            argv.push_back(w.data());
        SimOptions options;
        // Starts at a value the parser is not expected to give, so a 2 below shows that the parser
        // set it.
        int exitCode = -1;
        EXPECT_EQ(c.good,
                  simOptions_parse(static_cast<int>(argv.size()), argv.data(), &options, &exitCode))
            << c.why;
        if (!c.good) {
            EXPECT_EQ(2, exitCode) << c.why;
            continue;
        }
        // Exact comparison is right here: the option text and the literal in the table are the
        // same decimal and give the same double.
        EXPECT_EQ(c.expected.offset, options.rxImpair.offset) << c.why;
        EXPECT_EQ(c.expected.drift, options.rxImpair.drift) << c.why;
        EXPECT_EQ(c.expected.noise, options.rxImpair.noise) << c.why;
        EXPECT_EQ(c.expected.seed, options.rxImpair.seed) << c.why;
    }
}

// A loopback address whose ports 4992 (TCP) and 4991 (UDP) nobody holds: radio-sim binds both.
std::string freeSimAddress() {
    // Mixing the process id with the time makes test runs started together begin their search at
    // different addresses.
    unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A linear congruential step gives the next try. Unsigned overflow wraps by definition, so
        // the multiplication needs no guard.
        seed = seed * 1103515245u + 12345u;
        char text[32];
        // The three parts are cut from different bits of the seed: the second octet falls in 100
        // to 249, the third and fourth in 1 to 250, so neither 0 nor 255 comes up.
        std::snprintf(text, sizeof text, "127.%u.%u.%u", 100 + (seed >> 8) % 150,
                      (seed >> 16) % 250 + 1, (seed >> 24) % 250 + 1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, text, &address.sin_addr);
        bool free = true;
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            address.sin_port = htons(type == SOCK_STREAM ? 4992 : 4991);
            const int fd = socket(AF_INET, type, 0);
            // The address counts as free only if both binds succeed. Once one has failed, the &&
            // skips the later bind, but its socket is still opened and has to be closed below.
            free = free && fd >= 0 &&
                   bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            // Closed on success too, because the sim has to bind the same ports itself.
            if (fd >= 0)
                close(fd);
        }
        if (free)
            return text;
    }
    return "";
}

TEST(RadioSimImpair, TheSimSendsTheImpairedClip) {
    const std::string simAddr = freeSimAddress();
    ASSERT_FALSE(simAddr.empty()) << "no free loopback address";
    std::printf("radio-sim on %s\n", simAddr.c_str());
    // A constant non-zero level makes the start of the clip easy to find in a stream that is
    // otherwise zeros.
    const std::vector<float> file(300, 0.125f);
    const std::string path = std::string(CORVANE_TEST_TMPDIR) + "/impair.f32";
    ASSERT_TRUE(writeF32(path, file));
    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(
        simStartRegistered(sim, client, simAddr,
                           {"--rx-audio", path, "--rx-delay-ms", "20", "--rx-offset", "0.25",
                            "--rx-drift", "-0.5", "--rx-noise", "0.01", "--rx-noise-seed", "9"},
                           &why))
        << why;
    std::vector<float> rx;
    // 20 packets of 128 pairs give 2560 samples. The clip takes 300 of them, which leaves room for
    // the 20 ms delay before it and silence after it.
    for (int i = 0; i < 20; ++i) {
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        ASSERT_EQ(packetWord(packet, 1), RX_IN);
        for (size_t pair = 0; pair < 128; ++pair)
            rx.push_back(packetLeft(packet, pair));
    }
    client.close();
    EXPECT_EQ(sim.wait(), 0);

    // The expected samples come from the same function with the same settings and seed, so they
    // must match exactly. That holds only while the sim seeds the noise as here and applies it
    // once to the whole clip, not packet by packet.
    std::vector<float> expected = file;
    ImpairNoise noise;
    impairNoise_seed(&noise, 9);
    audioImpair_apply(AudioImpairment{0.25, -0.5, 0.01, 9}, &noise, &expected);
    size_t at = 0;
    // The first impaired sample is near 0.125 + 0.25 = 0.375, with a noise deviation of 0.01, so
    // it stands out from the zeros. The drift later takes the clip through zero, but the search
    // has stopped by then.
    while (at < rx.size() && rx[at] == 0.0f)
        ++at;
    // The extra 1 keeps one sample after the clip in range for the silence check at the end.
    ASSERT_LE(at + expected.size() + 1, rx.size()) << "the clip did not play whole";
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i], rx[at + i]) << "sample " << i;
    EXPECT_EQ(0.0f, rx[at + expected.size()]) << "silence after the clip stays silent";
}

} // namespace
