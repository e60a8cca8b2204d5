// Receive pipeline: playout decisions, a whole transmission through the pipeline (reports, frames
// to the vocoder, speech back out), lost and repeated packets with and without gap fill, and
// silence while transmitting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine_fakes.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/rx_pipeline.h"
#include "waveform/engine/tx_pipeline.h"

namespace {

using namespace engine_test;

// The tests that run a whole engine use this fixture. They share the fake world(), which collects
// reports, decoded frames, sent packets and log lines. The plain TESTs further down call pure
// functions and need no engine.
class EngineRx : public ::testing::Test {
  protected:
    // GoogleTest runs this even when an ASSERT_ leaves a test body early, so a failed case can't
    // hand its engine on to the next test. Tests that tear down inside their case loop reach this
    // as a second call in a row, which has to stay harmless.
    void TearDown() override { tearDownEngine(); }
};

// Levels are in samples: 960 is two decoded blocks of 480, 128 is one packet. The same level can
// give different answers depending on started: 127 empties the buffer while playing but is kept
// while prebuffering, because there the speech is still building up to 960.
TEST(EngineRxPlayout, Decisions) {
    struct Case {
        bool started, reset;
        uint32_t level;
        bool empty, play;
        const char *why;
    } cases[] = {
        // clang-format off
        {false, false, 959,  false, false, "prebuffering below 960"},
        {false, false, 960,  false, true,  "960 starts the playout"},
        {true,  false, 128,  false, true,  "playing goes on down to one packet"},
        {true,  false, 127,  true,  false, "127 while playing: underrun, RX4 emptied"},
        {false, false, 127,  false, false, "127 while prebuffering: kept"},
        {true,  true,  5000, true,  false, "a reset empties RX4 and prebuffers again"},
        {false, true,  960,  true,  false, "a reset wins over a full prebuffer"},
        // clang-format on
    };
    for (const Case &c : cases) {
        // The decision is a pure function of these three inputs, so each row stands alone and the
        // order of the rows doesn't matter.
        const RxPlayoutDecision d = rxPlayout_decide(c.started, c.reset, c.level);
        EXPECT_EQ(d.emptyRx4, c.empty) << c.why;
        EXPECT_EQ(d.play, c.play) << c.why;
    }
}

TEST(EngineRxSpeechLimit, SoftClipAboveTheKnee) {
    // The largest float below 1. Used as an upper bound with EXPECT_LE, it makes the huge and
    // infinite inputs prove an output strictly under full scale, which a bound of 1.0f would not.
    const float justBelowOne = std::nextafter(1.0f, 0.0f);
    const struct {
        float in;
        float low, high; // expected range of the output
        const char *why;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, "silence"},
        {0.5f, 0.5f, 0.5f, "normal speech passes unchanged"},
        {-0.75f, -0.75f, -0.75f, "the knee itself is unchanged"},
        {0.8f, 0.79f, 0.8f, "just above the knee: bent very little"},
        {1.0f, 0.93f, 0.95f, "full scale is bent below it"},
        {1.21f, 0.97f, 0.99f, "the peaks seen on the air"},
        {-2.0f, -1.0f, -0.999f, "twice full scale, negative"},
        {1e6f, 0.999f, justBelowOne, "anything stays inside full scale"},
        {std::numeric_limits<float>::infinity(), 0.999f, justBelowOne, "infinity"},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, "not a number is silence"},
    };
    for (const auto &c : cases) {
        const float out = rxSpeech_limit(c.in);
        // Both comparisons are false for a NaN, so a limiter that let one through would fail here
        // rather than slip past the range check.
        EXPECT_GE(out, c.low) << c.why;
        EXPECT_LE(out, c.high) << c.why;
    }
    // Monotonic and odd across the knee and beyond.
    float previous = rxSpeech_limit(0.0f);
    // Steps of 0.001 from 0.001 to 4.0 cross the knee at 0.75 and run well past full scale.
    // Working from an integer keeps rounding errors from adding up along the way.
    for (int i = 1; i <= 4000; ++i) {
        const float x = static_cast<float>(i) / 1000.0f;
        const float y = rxSpeech_limit(x);
        // Not strictly greater: far above the knee neighbouring inputs may round to the same
        // float, and that is still monotonic.
        EXPECT_GE(y, previous) << x;
        // Exact equality is intended: the negative half has to mirror the positive one bit for
        // bit, or the limiter would bend the two half-waves differently.
        EXPECT_EQ(rxSpeech_limit(-x), -y) << x;
        EXPECT_LT(y, 1.0f) << x;
        previous = y;
    }
}

TEST(EngineRxSummary, Format) {
    // Value initialisation zeroes the fields not set below, which is where the expected
    // duplicate_packets=0 comes from.
    RxOver over{};
    over.active = true;
    // With the end at sample 48000 the over lasts 24000 samples, which is 1000 ms at 24 kHz.
    over.startSample = 24000;
    over.voiceFrames = 50;
    over.syncEvents = 2;
    over.syncErrors = 1;
    // The expected estimate is 3 wrong bits over the bits compared: two sync events of 24 bits
    // each make 48, and 3 / 48 = 0.0625.
    over.syncBitErrors = 3;
    over.lostPackets = 4;
    over.concealedPackets = 3;
    over.underruns = 0;
    // Nine bytes are the eight characters of the padded call and the literal's terminator. The two
    // blanks must be gone from the printed line.
    std::memcpy(over.mycall, "N0CALL  ", 9);
    char line[384];
    // An ASSERT, because line is uninitialised until the formatter has written it and must not be
    // compared after a failure.
    ASSERT_GT(rxSummary_format(&over, 48000, "end", line, sizeof line), 0u);
    EXPECT_STREQ(line, "CORVANE_DSTAR_DIAG event=rx_summary duration_ms=1000 voice_frames=50 "
                       "sync_errors=1 ber_estimate=0.0625 lost_packets=4 concealed_packets=3 "
                       "duplicate_packets=0 underruns=0 end=end mycall=N0CALL\n");
}

// The MYCALL text both summary lines print.
TEST(EngineSummaryCall, TrailingBlanksAndNulsGoOtherBytesAreMasked) {
    struct Case {
        // Eight bytes without a terminator, as the call is stored. That is why the rows spell out
        // characters: a literal of eight letters would need a ninth byte for its NUL.
        const char call[8];
        const char *text;
        const char *why;
    } cases[] = {
        {{'N', '0', 'C', 'A', 'L', 'L', ' ', ' '}, "N0CALL", "trailing blanks dropped"},
        {{'N', '0', 'C', 'A', 'L', 'L', 0, 0}, "N0CALL", "trailing NULs dropped"},
        {{'N', '0', 'C', 'A', 'L', 'L', ' ', 0}, "N0CALL", "a blank then a NUL"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "ABCDEFGH", "all eight kept"},
        {{' ', 'N', '0', ' ', 'C', 'A', 'L', 'L'}, "?N0?CALL", "leading and inner blanks masked"},
        {{'N', 0, 'C', ' ', ' ', ' ', ' ', ' '}, "N?C", "an inner NUL masked"},
        {{'N', '\x7F', '\x80', '\xFF', '\x01', 'X', ' ', ' '}, "N????X", "DEL, high and control"},
        {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "-", "blank"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "-", "empty"},
    };
    for (const Case &c : cases) {
        char out[9];
        // The filler makes a forgotten terminator show up as trailing Zs in the comparison instead
        // of passing on a byte that happened to be zero. Nine bytes hold the longest result, eight
        // characters and the NUL.
        std::memset(out, 'Z', sizeof out);
        // Trimming works from the end and masking applies to what remains. In N, NUL, C and five
        // blanks, the blanks go first and trimming stops at the C, so the NUL is now an inner byte
        // and prints as a question mark: N?C.
        EXPECT_STREQ(summaryCall_text(reinterpret_cast<const uint8_t *>(c.call), out), c.text)
            << c.why;
    }
}

TEST_F(EngineRx, TransmissionIsReportedAndDecoded) {
    setUpEngine(testConfig());
    feedReceive(transmissionSamples(60));
    const World &w = world();
    ASSERT_FALSE(w.reports.empty());
    EXPECT_EQ(w.reports.front(), "rx_header N0CALL");
    EXPECT_GE(w.countReports("rx_message Engine under test"), 1u) << "every message superframe";
    EXPECT_EQ(w.countReports("rx_end"), 1u);
    EXPECT_EQ(w.reports.back(), "rx_end");
    EXPECT_EQ(w.decodes, 60u) << "every voice frame goes to the vocoder";
    // Every packet is answered on its stream, both samples of each pair alike; decoded speech
    // comes out once two blocks (960 samples) are buffered.
    size_t audible = 0;
    for (const SentPacket &p : w.sent) {
        EXPECT_EQ(p.streamId, RX_STREAM);
        EXPECT_TRUE(p.symmetric);
        bool loud = false;
        for (float v : p.left)
            loud |= v != 0.0f;
        audible += loud;
    }
    // Rounded up, since a last partial block still goes out as a full packet and gets its answer:
    // 129 samples would make 2 packets.
    EXPECT_EQ(w.sent.size(), (transmissionSamples(60).size() + 127) / 128);
    // 60 blocks of 480 samples are 28800 samples, or 225 packets. The bound is far lower because
    // speech starts only after the prebuffer, and the answers stop when the input does.
    EXPECT_GT(audible, 100u) << "60 decoded blocks are 225 packets of speech, played as they come";
    const auto summary = w.logLines("event=rx_summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("voice_frames=60 "), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("end=end mycall=N0CALL"), std::string::npos) << summary[0];
}

TEST_F(EngineRx, LostAndRepeatedPackets) {
    // Voice frames run from packet 74 on (9375 header samples); packet 150 is inside them.
    struct Case {
        bool gapFill;
        // Packet 150 starts at sample 19200, which is 9825 samples after the header and so inside
        // the 21st voice frame. A packet of 128 samples spans 25.6 bits at 5 samples per bit.
        // Leaving it out therefore shifts what follows by a fraction of a bit, while filling it
        // keeps every later frame in place.
        std::vector<size_t> lost;
        bool keepsOver;
        const char *why;
    } cases[] = {
        {true, {150}, true, "one lost packet: filled, the over goes on"},
        {true, {150, 151, 152}, true, "three lost packets: filled"},
        {false, {150}, false, "plain chain: one lost packet loses the bit alignment"},
        {false, {150, 151, 152}, false, "plain chain: three lost"},
    };
    for (const Case &c : cases) {
        EngineConfig config = testConfig();
        config.rxGapFill = c.gapFill;
        setUpEngine(config);
        feedReceive(transmissionSamples(100), c.lost);
        const World &w = world();
        if (c.keepsOver) {
            EXPECT_EQ(w.countReports("rx_end"), 1u) << c.why;
            // The filled samples stand in for the lost ones, so even the damaged frames are sliced
            // and decoded and the count stays at 100.
            EXPECT_EQ(w.decodes, 100u) << c.why;
            const auto summary = w.logLines("event=rx_summary");
            ASSERT_EQ(summary.size(), 1u) << c.why;
            // Both counters must equal the number of packets dropped, for example "lost_packets=3
            // concealed_packets=3". The text relies on the two fields standing next to each other
            // in the summary line.
            const std::string lost = "lost_packets=" + std::to_string(c.lost.size()) +
                                     " concealed_packets=" + std::to_string(c.lost.size());
            EXPECT_NE(summary[0].find(lost), std::string::npos) << c.why << ": " << summary[0];
        } else {
            // Late entry locks on again two superframes later; what lies between is lost.
            EXPECT_LT(w.decodes, 80u) << c.why;
        }
        tearDownEngine();
    }
}

TEST_F(EngineRx, RepeatedPacketIsAnsweredNotDemodulated) {
    setUpEngine(testConfig());
    const std::vector<float> samples = transmissionSamples(40);
    uint32_t count = 0;
    size_t packets = 0;
    // count advances once per block, not per packet sent, so both copies of packet 120 carry the
    // same count. That equality is what marks the second one as a repeat.
    for (size_t p = 0; p * 128 < samples.size(); ++p, ++count) {
        std::vector<float> block(128, 0.0f);
        for (size_t i = 0; i < 128 && p * 128 + i < samples.size(); ++i)
            block[i] = samples[p * 128 + i];
        const int copies = p == 120 ? 2 : 1; // packet 120 arrives twice
        for (int k = 0; k < copies; ++k, ++packets)
            rxPipeline_packet(makePacket(RX_STREAM, block.data(), 128, count, 0));
    }
    EXPECT_EQ(world().sent.size(), packets) << "the repeat is answered too";
    EXPECT_EQ(world().countReports("rx_end"), 1u);
    // Packet 120 lies among the voice frames. Demodulating it twice would insert 128 extra samples
    // and push the following frames off their bit positions, so 40 decodes show that the copy was
    // skipped.
    EXPECT_EQ(world().decodes, 40u);
    const auto summary = world().logLines("event=rx_summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("duplicate_packets=1"), std::string::npos) << summary[0];
}

// Decoded speech that comes late from the dongle lets the output run dry mid-over: counted in the
// summary, with silence in the answers where the speech stopped; speech on time is never counted.
TEST_F(EngineRx, LateDecodedSpeechIsCountedAsAnUnderrun) {
    struct Case {
        // The stall of 2 packets is 256 samples, well inside the 960 buffered. The stall of 40 is
        // 5120 samples and drains it. Playout then waits for a full prebuffer again, so one long
        // stall gives one gap and not a series of short ones.
        uint32_t decodedBeforeStall; // blocks played before the dongle is late
        uint32_t stallTakes;         // packets it stays late for
        uint32_t underruns;
        const char *why;
    } cases[] = {
        {0, 0, 0, "on time: no underrun"},
        {20, 2, 0, "late by two packets: the prebuffer covers it"},
        {20, 40, 1, "late by 40 packets (213 ms) mid-over: one underrun"},
        {70, 40, 1, "late by 40 packets near the over's end: one underrun"},
    };
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        world().decodedBeforeStall = c.decodedBeforeStall;
        world().stallTakes = c.stallTakes;
        const std::vector<float> samples = transmissionSamples(100);
        uint32_t count = 0;
        for (size_t p = 0; p * 128 < samples.size(); ++p, ++count) {
            std::vector<float> block(128, 0.0f);
            for (size_t i = 0; i < 128 && p * 128 + i < samples.size(); ++i)
                block[i] = samples[p * 128 + i];
            rxPipeline_packet(makePacket(RX_STREAM, block.data(), 128, count, 0));
        }
        // Silent answers between two loud ones: the gaps in the played speech.
        size_t gaps = 0;
        // played keeps the silence before the first speech from counting, and a gap is added only
        // when speech returns, so the silence after the over doesn't count either. Loud, silent,
        // silent, loud gives one gap. The test for a gap must come before the two updates, which
        // overwrite the state of the previous packet.
        bool played = false, silent = false;
        for (const SentPacket &p : world().sent) {
            bool loud = false;
            for (float v : p.left)
                loud |= v != 0.0f;
            if (loud && played && silent)
                ++gaps;
            played |= loud;
            silent = played && !loud;
        }
        const auto summary = world().logLines("event=rx_summary");
        ASSERT_EQ(summary.size(), 1u) << c.why;
        // The blanks on both sides pin the whole number, so an expected 1 can't match 10 or more.
        EXPECT_NE(summary[0].find(" underruns=" + std::to_string(c.underruns) + " "),
                  std::string::npos)
            << c.why << ": " << summary[0];
        EXPECT_EQ(gaps, c.underruns) << c.why;
        // A stall delays the speech but must not drop a frame: all 100 still reach the vocoder.
        EXPECT_EQ(world().decodes, 100u) << c.why;
        tearDownEngine();
    }
}

// Full-scale decoded speech (x2 gain, then the upsampler's overshoot) never leaves +-1.0 in the
// answers; a quiet tone keeps its level.
TEST_F(EngineRx, ReceivedSpeechStaysWithinFullScale) {
    const struct {
        // Scaled by 32768 and doubled, 8000 becomes about 0.49, below the limiter's knee at 0.75.
        // 32767 becomes nearly 2.0 and has to be bent.
        double amplitude; // decoded tone peak
        float lowPeak, highPeak;
        const char *why;
    } cases[] = {
        {32767.0, 0.95f, 1.0f, "full scale: limited just inside +-1"},
        {8000.0, 0.40f, 0.60f, "a quiet tone (about 0.49 after the gain) is not touched"},
    };
    for (const auto &c : cases) {
        setUpEngine(testConfig());
        world().decodedAmplitude = c.amplitude;
        feedReceive(transmissionSamples(60));
        float peak = 0.0f;
        for (const SentPacket &p : world().sent)
            for (float v : p.left)
                peak = std::fmax(peak, std::fabs(v));
        EXPECT_GE(peak, c.lowPeak) << c.why;
        EXPECT_LE(peak, c.highPeak) << c.why;
        // Needed besides the range check, whose upper bound of 1.0 for the loud tone would accept
        // a peak of exactly full scale.
        EXPECT_LT(peak, 1.0f) << c.why;
    }
}

// A repeat that the listener marks (it came while the next packet was held for reordering, so
// its count is not the last one) is answered but not demodulated.
TEST_F(EngineRx, MarkedRepeatIsAnsweredNotDemodulated) {
    setUpEngine(testConfig());
    const std::vector<float> samples = transmissionSamples(40);
    // The 128 samples of packet p, with zeros past the end of the transmission, so the last packet
    // has full length.
    auto block = [&](size_t p) {
        std::vector<float> b(128, 0.0f);
        for (size_t i = 0; i < 128 && p * 128 + i < samples.size(); ++i)
            b[i] = samples[p * 128 + i];
        return b;
    };
    size_t packets = 0;
    for (size_t p = 0; p * 128 < samples.size(); ++p, ++packets) {
        // The count has four bits and wraps after 15: packet 120 carries 8 and packet 121 carries
        // 9.
        const uint32_t count = static_cast<uint32_t>(p & 0xF);
        if (p == 120) {
            // The order delivered is 119, a marked copy of 121, 120, then 121 itself, with counts
            // 7, 9, 8, 9. Compared with the last count of 7, the copy's 9 looks like a packet gone
            // missing, so only the repeated flag tells the pipeline to leave it out.
            const std::vector<float> next = block(p + 1);
            BufferDescriptor *repeat =
                makePacket(RX_STREAM, next.data(), 128, (count + 1) & 0xF, 0);
            repeat->repeated = true;
            rxPipeline_packet(repeat);
            // The extra packet is counted here, on top of the loop's own step, because it must get
            // an answer as well.
            ++packets;
        }
        const std::vector<float> b = block(p);
        rxPipeline_packet(makePacket(RX_STREAM, b.data(), 128, count, 0));
    }
    EXPECT_EQ(world().sent.size(), packets) << "the repeat is answered too";
    EXPECT_EQ(world().countReports("rx_end"), 1u);
    EXPECT_EQ(world().decodes, 40u);
    const auto summary = world().logLines("event=rx_summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("duplicate_packets=1 "), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find(" end=end "), std::string::npos) << summary[0];
}

TEST_F(EngineRx, TransmittingAnswersSilenceAndDemodulatesNothing) {
    setUpEngine(testConfig());
    dstarEngine_transmitStart();
    // Without an active transmit phase the checks below would say nothing about transmitting, so
    // the test stops here.
    ASSERT_TRUE(txPhase_active(&g_engine.phase));
    feedReceive(transmissionSamples(30));
    const World &w = world();
    // The common prefix covers headers, messages and ends in one count.
    EXPECT_EQ(w.countReports("rx_"), 0u);
    EXPECT_EQ(w.decodes, 0u);
    // An empty list would let the loop below pass without checking a single sample.
    ASSERT_FALSE(w.sent.empty());
    for (const SentPacket &p : w.sent)
        for (float v : p.left)
            ASSERT_EQ(v, 0.0f);
}

// How a received over ends decides its summary's end= field; its duration runs from the header to
// that moment whatever ended it (the reset that follows a transmission zeroes the sample count).
TEST_F(EngineRx, OverSummaryEndAndDuration) {
    enum class Ending { EndPattern, SyncLost, ResetRequest, Transmission };
    struct Case {
        Ending ending;
        const char *end;
        const char *why;
    } cases[] = {
        {Ending::EndPattern, "end", "the end pattern"},
        {Ending::SyncLost, "lost", "the signal stops: the sync misses run out"},
        {Ending::ResetRequest, "reset", "a receive reset request mid-over"},
        {Ending::Transmission, "reset", "our own transmission starts mid-over"},
    };
    constexpr size_t FRAMES = 100;
    constexpr size_t HEADER_SAMPLES = 9375; // default preamble, sync and coded header
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        std::vector<float> samples = transmissionSamples(FRAMES);
        // The cut leaves 9375 + 100 * 480 = 57375 samples, so the over is still open when the
        // chosen ending strikes. For a lost signal, 3 seconds of zeros follow, long enough for the
        // missed syncs to run out. The cut has to come first, or the end pattern would remain in
        // front of the zeros.
        if (c.ending != Ending::EndPattern) {
            // The over is cut after its last voice frame: no end pattern.
            samples.resize(HEADER_SAMPLES + FRAMES * 480);
            if (c.ending == Ending::SyncLost)
                samples.resize(samples.size() + 24000 * 3, 0.0f);
        }
        feedReceive(samples);
        if (c.ending == Ending::ResetRequest) {
            dstarEngine_requestRxReset();
        } else if (c.ending == Ending::Transmission) {
            dstarEngine_transmitStart();
            feedReceive(std::vector<float>(128 * 20, 0.0f));
            dstarEngine_transmitEnd();
        }
        // One more packet gives the pipeline a turn to act on a pending reset. Where the over has
        // already been summed up, it shows that no second summary follows.
        feedReceive(std::vector<float>(128, 0.0f));
        const auto summary = world().logLines("event=rx_summary");
        ASSERT_EQ(summary.size(), 1u) << c.why;
        EXPECT_NE(summary[0].find(std::string(" end=") + c.end + " "), std::string::npos)
            << c.why << ": " << summary[0];
        const size_t at = summary[0].find("duration_ms=");
        ASSERT_NE(at, std::string::npos) << summary[0];
        // 12 is the length of "duration_ms=", and stoul stops at the blank after the number.
        const unsigned long ms = std::stoul(summary[0].substr(at + 12));
        // 100 frames of 20 ms; a lost over also runs through the missed syncs before it is given
        // up.
        const unsigned long most = c.ending == Ending::SyncLost ? 4000 : 2100;
        // The lower bound catches a duration worked out from a sample count that the reset has
        // already zeroed.
        EXPECT_GE(ms, 1950u) << c.why << ": " << summary[0];
        EXPECT_LE(ms, most) << c.why << ": " << summary[0];
        tearDownEngine();
    }
}

// An over cut by our own key-up is summed up at the first packet after the key-up, of either
// stream, not when the transmission is over.
TEST_F(EngineRx, OverCutByOurKeyUpIsSummedUpAtOnce) {
    struct Case {
        uint32_t stream;
        const char *why;
    } cases[] = {
        {RX_STREAM, "the next receive packet"},
        {TX_STREAM, "the next transmit packet"},
    };
    constexpr size_t FRAMES = 60;
    constexpr size_t HEADER_SAMPLES = 9375;
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        std::vector<float> samples = transmissionSamples(FRAMES);
        samples.resize(HEADER_SAMPLES + FRAMES * 480);
        feedReceive(samples);
        // Proves that the over is still open at key-up, so the summary found below can only come
        // from the single packet sent after it.
        ASSERT_TRUE(world().logLines("event=rx_summary").empty()) << c.why;
        dstarEngine_transmitStart();
        const std::vector<float> silence(128, 0.0f);
        if (c.stream == RX_STREAM)
            rxPipeline_packet(makePacket(RX_STREAM, silence.data(), 128, 0, 0));
        else
            txPipeline_packet(makePacket(TX_STREAM, silence.data(), 128, 0, 0), false);
        const auto summary = world().logLines("event=rx_summary");
        ASSERT_EQ(summary.size(), 1u) << c.why;
        EXPECT_NE(summary[0].find(" end=reset "), std::string::npos) << c.why << ": " << summary[0];
        // All 60 frames had been received before the key-up, and the early summary must still
        // carry the full count.
        EXPECT_NE(summary[0].find(" voice_frames=60 "), std::string::npos)
            << c.why << ": " << summary[0];
        // The transmission's end and the receive reset after it add no second summary.
        dstarEngine_transmitEnd();
        feedReceive(std::vector<float>(128 * 4, 0.0f));
        EXPECT_EQ(world().logLines("event=rx_summary").size(), 1u) << c.why;
        tearDownEngine();
    }
}

TEST_F(EngineRx, LateEntryReportsTheHeaderFromSlowData) {
    struct Case {
        bool lateEntry;
        bool header;
        const char *why;
    } cases[] = {
        {true, true, "joined late: the slow data's header is reported"},
        {false, false, "late entry off: nothing without the radio header"},
    };
    for (const Case &c : cases) {
        EngineConfig config = testConfig();
        config.rxLateEntry = c.lateEntry;
        setUpEngine(config);
        // 126 frames are six superframes of 21. The erased part takes the radio header and the
        // sync in frame 0 with it, so the first sync left to lock on to is in frame 21, and any
        // header reported must have been put together from slow data.
        std::vector<float> samples = transmissionSamples(126);
        samples.erase(samples.begin(), samples.begin() + 9375 + 480 * 3); // header and 3 frames
        feedReceive(samples);
        // Only whether a report came is compared, not how many, since the slow data can carry the
        // header more than once in the frames that remain.
        EXPECT_EQ(world().countReports("rx_header N0CALL") > 0, c.header) << c.why;
        tearDownEngine();
    }
}

} // namespace
