// radio-sim's audio: files on the receive input (gain, sign, order), microphone audio on the
// transmit input while "mic on", and the echo of the service's transmit output, negated.
#include "tests/radio-sim/sim_harness.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

namespace {

const char *const SIM_ADDR = simAddress(); // a loopback address of this run's own
// Word 1 of a packet holds its stream id; the tests use these two values to tell receive input
// from transmit input.
constexpr uint32_t RX_IN = 0x40000001;
constexpr uint32_t TX_IN = 0x40000000;

// Starts at step rather than 0, so with a non-zero step firstSound finds the true beginning. The
// steadily changing values reveal lost, repeated or swapped samples.
std::vector<float> ramp(size_t count, float step) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = step * static_cast<float>(i + 1);
    }
    return samples;
}

// Index of the first sample at or after from that is not zero; the size when none is.
size_t firstSound(const std::vector<float> &samples, size_t from) {
    while (from < samples.size() && samples[from] == 0.0f) {
        ++from;
    }
    return from;
}

// Checks that samples[at...] is exactly expected (followed by a zero when thenSilence); returns
// the index after it.
size_t expectRun(const std::vector<float> &samples, size_t at, const std::vector<float> &expected,
                 const char *what, bool thenSilence = true) {
    // The extra 1 is room for the zero after the run, and it is required even when thenSilence is
    // false. EXPECT_LE only reports, so the check below must still return before the loop reads
    // past the end.
    EXPECT_LE(at + expected.size() + 1, samples.size()) << what << ": stream too short";
    if (at + expected.size() + 1 > samples.size()) {
        return samples.size();
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (samples[at + i] != expected[i]) {
            ADD_FAILURE() << what << ": sample " << i << " is " << samples[at + i] << ", not "
                          << expected[i];
            // Stops at the first difference to avoid a flood of messages. Returning the size makes
            // a following firstSound find nothing and a following expectRun report a short stream.
            return samples.size();
        }
    }
    if (thenSilence) {
        EXPECT_EQ(samples[at + expected.size()], 0.0f) << what << " ends with silence";
    }
    return at + expected.size();
}

// Takes the left value of each of the packet's 128 pairs; the right one is not looked at.
void appendLeft(const SimPacket &packet, std::vector<float> *samples) {
    for (size_t pair = 0; pair < 128; ++pair) {
        samples->push_back(packetLeft(packet, pair));
    }
}

TEST(RadioSimAudio, FilesPlayOnTheReceiveInputWithGainSignAndOrder) {
    std::vector<float> file = ramp(300, 0.001f);
    std::string path = testScratch_folder() + "/rx.f32";
    ASSERT_TRUE(writeF32(path, file));
    // Both lines carry the same time, so the second file has to queue behind the first instead of
    // mixing with it or replacing it.
    std::string scenario = writeFile("rx.scenario", "100 play-rx " + path + "\n" + "100 play-rx " +
                                                        path + " negate\n");
    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(simStartRegistered(sim, client, SIM_ADDR,
                                   {"--rx-audio", path, "--rx-delay-ms", "20", "--rx-gain", "2",
                                    "--rx-negate", "--scenario", scenario},
                                   &why))
        << why;
    std::vector<float> rx;
    for (int i = 0; i < 60; ++i) { // 320 ms
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        ASSERT_EQ(packetWord(packet, 1), RX_IN);
        appendLeft(packet, &rx);
    }
    client.close();
    EXPECT_EQ(sim.wait(), 0);

    std::vector<float> doubledNegated;
    std::vector<float> doubled;
    // The gain applies to the --rx-audio file and to both play-rx files, but --rx-negate turns
    // only the first of these. Doubling a float is exact, which lets expectRun compare without a
    // tolerance.
    for (float sample : file) {
        doubledNegated.push_back(-2.0f * sample);
        doubled.push_back(2.0f * sample);
    }
    size_t at = firstSound(rx, 0);
    // A packet lasts about 5.33 ms (320 ms for 60), so 20 ms covers 3 whole packets, or 384
    // samples. By the same sum 100 ms covers 18.
    EXPECT_GE(at, 128u * 3) << "--rx-delay-ms 20: nothing in the first 3 packets";
    at = expectRun(rx, at, doubledNegated, "--rx-audio with gain 2, negated");
    at = firstSound(rx, at);
    EXPECT_GE(at, 128u * 18) << "play-rx at 100 ms: not before packet 18";
    // No silence is expected here because the negated copy must begin on the very next sample; for
    // that reason the last check uses the returned index without calling firstSound.
    at = expectRun(rx, at, doubled, "play-rx with gain 2", false);
    expectRun(rx, at, doubledNegated, "play-rx negate, queued right after the first");
}

TEST(RadioSimAudio, EchoPlaysTheServiceTransmitOutputBackNegated) {
    std::string dir = freshDir("echo");
    // 1000 samples fill just under 8 packets, far less than the 300 ms of "mic on", so the silence
    // after the file can be checked too.
    std::vector<float> mic = ramp(1000, 0.0005f);
    std::string micPath = testScratch_folder() + "/mic.f32";
    ASSERT_TRUE(writeF32(micPath, mic));
    std::string scenario = writeFile("echo.scenario", "0 mic on\n"
                                                      "300 mic off\n"
                                                      "800 status interlock state=READY\n");
    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(simStartRegistered(
        sim, client, SIM_ADDR,
        {"--record", dir, "--echo", "--mic-audio", micPath, "--scenario", scenario}, &why))
        << why;

    // Answer each transmit-input packet the way the service does, with "modulator" samples of
    // our own; read the receive input for 1.7 s (320 packets).
    std::vector<float> txIn;
    std::vector<float> modulated;
    std::vector<float> rx;
    unsigned txCount = 0;
    unsigned rxPackets = 0;
    // Counts receive packets only, as they keep coming after the microphone is off; transmit
    // packets stop and could not end the loop.
    while (rxPackets < 320) {
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        uint32_t id = packetWord(packet, 1);
        // The packet count is a 4-bit field, bits 16 to 19 of word 0, so it goes from 15 back to
        // 0.
        unsigned count = (packetWord(packet, 0) >> 16) & 0xF;
        if (id == RX_IN) {
            appendLeft(packet, &rx);
            ++rxPackets;
            continue;
        }
        ASSERT_EQ(id, TX_IN);
        EXPECT_EQ(count, txCount % 16) << "transmit-input counts";
        // 300 ms is about packet 56; the limit of 100 leaves slack for a late switch-off.
        EXPECT_LT(rxPackets, 100u) << "no transmit input after mic off";
        appendLeft(packet, &txIn);
        float out[128];
        for (size_t i = 0; i < 128; ++i) {
            // modulated grows only after this loop, so the ramp runs on across packets: the first
            // starts at 0.25, the second at 0.2628. No sample is 0, which keeps the echo distinct
            // from silence.
            out[i] = 0.25f + 0.0001f * static_cast<float>(modulated.size() + i);
        }
        modulated.insert(modulated.end(), out, out + 128);
        ASSERT_TRUE(client.sendPacket(servicePacket(TX_IN, txCount % 16, out)));
        ++txCount;
    }
    client.close();
    EXPECT_EQ(sim.wait(), 0);

    // 40 packets hold 5120 samples, enough for the 1000 of the microphone file and the silence
    // behind it.
    ASSERT_GE(txCount, 40u) << "about 56 packets in 300 ms";
    expectRun(txIn, 0, mic, "the microphone file from mic on, then silence");
    EXPECT_EQ(firstSound(txIn, mic.size()), txIn.size()) << "silence after the file";

    std::vector<float> negated;
    for (float sample : modulated) {
        negated.push_back(-sample);
    }
    size_t at = firstSound(rx, 0);
    // 800 ms is about packet 150, so 100 is a loose lower bound. An echo of some 56 packets then
    // ends near 206, well before the 320 packets read.
    EXPECT_GE(at, 128u * 100) << "the echo starts after the READY status at 800 ms";
    at = expectRun(rx, at, negated, "echo of the transmit output");
    EXPECT_EQ(firstSound(rx, at), rx.size()) << "silence after the echo";

    // Read after sim.wait, when the sim has exited and its files are complete. Comparing whole
    // vectors also checks the length.
    EXPECT_EQ(readF32(dir + "/tx_out.f32"), modulated) << "tx_out.f32 holds what we sent";
    EXPECT_EQ(readRecordedWav(dir + "/tx_out.wav"), modulated) << "tx_out.wav holds the same";
    std::string events = readWholeFile(dir + "/events.tsv");
    for (const char *event :
         {"\tmic\ton", "\tmic\toff", "\techo\tqueued", "\techo-start\techo", "\techo-end\techo"}) {
        EXPECT_NE(events.find(event), std::string::npos) << event << " in\n" << events;
    }
    EXPECT_EQ(readWholeFile(dir + "/violations.txt"), "");
}

} // namespace
