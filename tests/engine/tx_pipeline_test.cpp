// Transmit pipeline: gain and PCM conversion, the drain's packet clock, and whole transmissions
// through the scheduler whose output decodes back to the station, every voice frame in order and
// the end pattern; a silent vocoder, early unkeys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_fakes.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/rx_pipeline.h"
#include "waveform/engine/scheduler.h"
#include "waveform/engine/tx_pipeline.h"

namespace {

using namespace engine_test;

// The product of sample and gain has to be tested for being finite before it is clamped to 0.98.
// For example 3e38 times 2 overflows to infinity, and clamping first would turn that into full
// output instead of silence.
TEST(EngineTxGain, ClampAndNonFinite) {
    const float inf = INFINITY;
    struct Case {
        float sample, gain, out;
        const char *why;
    } cases[] = {
        {1.5f, 1.0f, 0.98f, "clipped high"},  {-1.5f, 1.0f, -0.98f, "clipped low"},
        {NAN, 1.0f, 0.0f, "NaN sample"},      {0.25f, 2.0f, 0.5f, "gain applied"},
        {inf, 1.0f, 0.0f, "infinite sample"}, {3e38f, 2.0f, 0.0f, "product overflows"},
        {0.1f, NAN, 0.0f, "NaN gain"},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(txGain_apply(c.sample, c.gain), c.out) << c.why;
}

// Values inside the range are scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so 16383,
// and -0.5 gives -16383. Full negative is the exception, as -1.0 gives -32768 and not -32767.
// Exactly 1.0 or -1.0 is not a clip, only values beyond them are.
TEST(EngineTxGain, PcmConversion) {
    struct Case {
        float x;
        int16_t out;
        uint32_t clips, invalid;
        const char *why;
    } cases[] = {
        {1.0f, 32767, 0, 0, "full scale, no clip"},
        {1.2f, 32767, 1, 0, "clip high"},
        {-1.0f, -32768, 0, 0, "full negative"},
        {-3.0f, -32768, 1, 0, "clip low"},
        {0.5f, 16383, 0, 0, "truncated"},
        {-0.5f, -16383, 0, 0, "toward zero"},
        {NAN, 0, 0, 1, "not finite"},
    };
    for (const Case &c : cases) {
        // Fresh counters for each row, so a row expects only what its own sample adds.
        PcmCounts counts{0, 0};
        EXPECT_EQ(txPcm_convert(c.x, &counts), c.out) << c.why;
        EXPECT_EQ(counts.clips, c.clips) << c.why;
        EXPECT_EQ(counts.invalid, c.invalid) << c.why;
    }
}

// A packet of 128 samples at 24 kHz lasts 5333333 and a third nanoseconds. Deadlines are counted
// from the start of the schedule rather than added up, so the rounding does not pile up: three
// packets end at 16000000, where three rounded periods would give 15999999.
TEST(EngineTxDrainClock, AbsoluteSchedule) {
    const uint64_t T0 = 1000000000ull;
    // synthetic tells a packet made by the drain's own clock from a real one. A real packet starts
    // the schedule again from its own time.
    struct Step {
        bool synthetic;
        uint64_t now;
        uint64_t deadline;
        const char *why;
    } steps[] = {
        {true, T0, T0 + 5333333, "first packet: one period after it"},
        {true, T0 + 5400000, T0 + 10666666, "the next slot, not now + period"},
        {true, T0 + 11500000, T0 + 16000000, "three packets: exactly 16 ms"},
        {false, T0 + 17000000, T0 + 22333333, "a real packet restarts the schedule"},
        {true, T0 + 60000000, T0 + 65333333, "far behind: restart instead of a burst"},
    };
    // One clock runs through all the steps, so their order matters: each deadline depends on the
    // steps before it. In the last step the next slot is long past, and keeping to the old
    // schedule would send packets back to back to catch up.
    DrainClock clock{};
    for (const Step &s : steps) {
        drainClock_afterPacket(&clock, s.synthetic, s.now);
        EXPECT_TRUE(clock.armed) << s.why;
        EXPECT_EQ(drainClock_deadline(&clock), s.deadline) << s.why;
    }
    drainClock_disarm(&clock);
    EXPECT_FALSE(clock.armed);
}

class EngineTx : public ::testing::Test {
  protected:
    // Tests that loop over cases already take the engine down after each one, so this often runs a
    // second time. It is needed when a failed ASSERT leaves a test in the middle of a case.
    void TearDown() override { tearDownEngine(); }

    // Keys up, feeds `packets` microphone packets (a tone) through the scheduler, unkeys and
    // runs the drain to its end.
    void transmit(size_t packets) {
        // A fatal failure in this helper or in speak() returns from the helper only, and the
        // calling test goes on.
        speak(packets);
        dstarEngine_transmitUnkey();
        ASSERT_TRUE(runUntilIdle(4000)) << "the drain ends";
    }
    // Keys up and feeds `packets` microphone packets (a tone) through the scheduler.
    void speak(size_t packets) {
        dstarEngine_transmitStart();
        ASSERT_TRUE(txPhase_active(&g_engine.phase));
        float tone[128];
        for (size_t p = 0; p < packets; ++p) {
            // The packet number goes into the phase, so the tone runs on without a jump from one
            // packet to the next.
            for (int i = 0; i < 128; ++i)
                tone[i] = 0.3f * std::sin(static_cast<float>(p * 128 + i) * 0.1f);
            // The fake clock moves by one packet period, 128 samples at 24 kHz, before each
            // packet. The scheduler then sees packets arrive in real time, one pass for each.
            world().now += 5333333;
            enqueue(makePacket(TX_STREAM, tone, 128, static_cast<uint32_t>(p), 0));
            scheduler_pass();
        }
    }
};

// Reads the number after name= in a log line. A missing field is reported as a failure and read as
// 0, so the test can go on.
uint32_t field(const std::string &line, const std::string &name) {
    // The space in front keeps a short name from matching the end of a longer one, such as
    // discarded_frames inside drain_discarded_frames. The value therefore starts after the name
    // plus two characters, and stoul stops at the first character that is no digit.
    const size_t at = line.find(" " + name + "=");
    EXPECT_NE(at, std::string::npos) << name << " in " << line;
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(line.substr(at + name.size() + 2)));
}

TEST_F(EngineTx, TransmissionDecodesBack) {
    // Every frame spoken reaches the air in order, also those still queued at unkey and, with a
    // long preamble, those spoken during the preroll.
    struct Case {
        uint32_t preambleMs;
        const char *why;
    } cases[] = {
        {250, "default preamble: about 20 frames wait in the ring at unkey"},
        {1000, "longest preamble: 57 frames pile up during the preroll"},
    };
    for (const Case &c : cases) {
        EngineConfig config = testConfig();
        config.txPreambleMs = c.preambleMs;
        // The preamble length is held twice and both must agree: 250 ms at 4800 bit/s are 1200
        // bits, 1000 ms are 4800.
        config.preambleBits = c.preambleMs * 4800ull / 1000;
        setUpEngine(config);
        transmit(300); // 1.6 s of speech
        const World &w = world();
        ASSERT_EQ(w.countReports("tx N0CALL"), 1u) << c.why;
        const Decoded d = decodeSamples(sentSamples(TX_STREAM), true);
        ASSERT_FALSE(d.mycalls.empty()) << c.why;
        EXPECT_EQ(d.mycalls.front(), "N0CALL") << c.why;
        EXPECT_EQ(d.ends, 1u) << c.why << ": the end pattern's last bits are sent";
        // The fake vocoder answers at once with AMBE byte 0 = its tag.
        std::vector<uint8_t> expected;
        // Counts positions instead of copying the tags, so the comparison also proves that the
        // decoded frames run from 0 without a gap, a repeat or a null frame in between.
        for (size_t q = 0; q < w.encodeTags.size(); ++q)
            expected.push_back(static_cast<uint8_t>(q));
        EXPECT_EQ(d.firstAmbeBytes, expected) << c.why;
        EXPECT_EQ(w.logLines("tx_drain_budget_trim").size(), 0u) << c.why;
        EXPECT_EQ(w.logLines("tx_tail_flushed").size(), 1u) << c.why;
        // Exactly one summary is expected in every round of the loop, so the log must not carry
        // lines over from the case before.
        const auto summary = w.logLines("event=tx_summary");
        ASSERT_EQ(summary.size(), 1u) << c.why;
        EXPECT_NE(summary[0].find("discarded_frames=0 "), std::string::npos) << summary[0];
        EXPECT_NE(summary[0].find("end=tail mycall=N0CALL"), std::string::npos) << summary[0];
        for (const SentPacket &p : w.sent)
            ASSERT_TRUE(p.symmetric) << c.why;
        tearDownEngine();
    }
}

// The vocoder takes frames and never answers, so the drain would wait for ever without its time
// budget. When the budget is spent the missing frames are given up, but the end pattern and the
// tail still go out.
TEST_F(EngineTx, SilentVocoderEndsAfterTheBudget) {
    setUpEngine(testConfig());
    world().mode = VocoderMode::Silent;
    transmit(200);
    const World &w = world();
    const auto trim = w.logLines("tx_drain_budget_trim");
    ASSERT_EQ(trim.size(), 1u);
    const size_t at = trim[0].find("elapsed_us=");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of elapsed_us=, so the number starts right after it. The drain must have
    // waited at least 280 ms before it gave up.
    EXPECT_GE(std::stoull(trim[0].substr(at + 11)), 280000u);
    EXPECT_EQ(w.logLines("tx_end_pattern").size(), 1u);
    EXPECT_EQ(w.logLines("tx_tail_flushed").size(), 1u);
    const Decoded d = decodeSamples(sentSamples(TX_STREAM), true);
    EXPECT_EQ(d.ends, 1u);
    for (uint8_t b : d.firstAmbeBytes)
        ASSERT_EQ(b, DSTAR_NULL_AMBE[0]) << "no frame came back: every slot is a null frame";
}

// The device is replaced during the drain: the frames it was encoding never come back. They are
// counted (lost_frames in the summary, drain_discarded_frames in the metric line), so every frame
// spoken is accounted for: sent, discarded or lost. A clean drain loses none.
TEST_F(EngineTx, FramesLostWithAReplacedDeviceAreCounted) {
    const struct {
        bool replace;
        const char *why;
    } cases[] = {
        {true, "device replaced after the drain started"},
        {false, "the same drain without a replacement"},
    };
    for (const auto &c : cases) {
        setUpEngine(testConfig());
        // Frames must be on their way when the device is replaced. If the vocoder answered at
        // once, there would be nothing to lose.
        world().latency = 10; // 200 ms: about ten frames are with the vocoder at any time
        speak(300);
        dstarEngine_transmitUnkey();
        scheduler_pass(); // the drain starts
        // The helper returns how many frames it threw away, and that count is what the log lines
        // must report. The drain has to be running by now, since drain losses are what the case is
        // about.
        const size_t lost = c.replace ? loseVocoderWork() : 0;
        if (c.replace) {
            // Guards the case itself: with nothing lost, both cases would check the same thing.
            ASSERT_GT(lost, 0u) << c.why;
        }
        ASSERT_TRUE(runUntilIdle(4000)) << c.why;
        const auto summaries = world().logLines("event=tx_summary");
        ASSERT_EQ(summaries.size(), 1u) << c.why;
        const std::string &summary = summaries[0];
        EXPECT_EQ(field(summary, "lost_frames"), lost) << c.why << ": " << summary;
        EXPECT_EQ(field(summary, "discarded_frames"), 0u) << c.why << ": " << summary;
        // Discarded frames are 0 here, so the frames spoken must equal those sent plus those lost.
        EXPECT_EQ(field(summary, "voice_frames"),
                  field(summary, "frames_sent") + field(summary, "lost_frames"))
            << c.why << ": " << summary;
        const auto metrics = world().logLines("CORVANE_DV_METRIC v=3");
        ASSERT_FALSE(metrics.empty()) << c.why;
        // The metric line has no field of its own for lost frames: they are counted under
        // drain_discarded_frames, although the summary lists them apart from the discarded ones.
        EXPECT_EQ(field(metrics.back(), "drain_discarded_frames"), lost) << c.why;
        tearDownEngine();
    }
}

// Lost frames are those submitted, minus the slots filled, minus those discarded: 300 - 290 - 4 =
// 6. The counts are unsigned, so 300 - 301 and 10 - 20 have to stop at 0 instead of wrapping to a
// huge number.
TEST(EngineTxLostFrames, UnsentFramesNotDiscarded) {
    // clang-format off
    const struct {
        uint64_t submitted, nextSlot; uint32_t discarded, lost; const char *why;
    } cases[] = {
        {300, 300, 0,  0,  "every frame sent"},
        {300, 290, 0,  10, "ten never came back"},
        {300, 290, 10, 0,  "the ten were trimmed by the drain"},
        {300, 290, 4,  6,  "four trimmed, six lost"},
        {300, 301, 0,  0,  "more slots than frames (a null slot at the end)"},
        {300, 290, 20, 0,  "more discarded than unsent never goes negative"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(txLostFrames(c.submitted, c.nextSlot, c.discarded), c.lost) << c.why;
}

// An unkey before any voice went out drops the transmission at once: no drain, no end pattern and
// no tail.
TEST_F(EngineTx, EarlyUnkeyAbandons) {
    // line is the log event that tells the two ways out apart: nothing started yet, or a header
    // already on its way.
    struct Case {
        size_t packets;
        const char *line;
        const char *why;
    } cases[] = {
        {0, "tx_aborted_before_stream_started", "unkey before the first transmit packet"},
        {3, "tx_header_aborted_on_early_unkey", "unkey within the preamble"},
    };
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        dstarEngine_transmitStart();
        float silence[128] = {};
        // Three packets are 16 ms of samples, enough to start the bit stream but far too few to
        // send the preamble.
        for (size_t p = 0; p < c.packets; ++p) {
            enqueue(makePacket(TX_STREAM, silence, 128, static_cast<uint32_t>(p), 0));
            scheduler_pass();
        }
        dstarEngine_transmitUnkey();
        // A single pass must be enough to give up. There is no runUntilIdle here, so an abort that
        // took longer would fail the checks below.
        scheduler_pass();
        EXPECT_FALSE(txPhase_active(&g_engine.phase)) << c.why;
        EXPECT_EQ(world().logLines(c.line).size(), 1u) << c.why;
        EXPECT_EQ(world().logLines("tx_tail_flushed").size(), 0u) << c.why;
        EXPECT_EQ(g_engine.tx.frames.state, 0u) << c.why;
        tearDownEngine();
    }
}

TEST_F(EngineTx, RekeyBeforeTheSchedulerRunsStartsAFreshTransmission) {
    // The radio ends the transmission and keys up again before the scheduler's next pass (both
    // status lines in one read): the old bit stream is cancelled and the new one starts with its
    // own header, not as a continuation of the old one.
    enum class At { Voice, Unkeying, Ending };
    // at is the point the first transmission has reached when the radio ends it and keys up again.
    struct Case {
        At at;
        const char *why;
    } cases[] = {
        {At::Voice, "re-keyed while voice frames go out"},
        {At::Unkeying, "re-keyed during the drain"},
        {At::Ending, "re-keyed while the end pattern's tail goes out"},
    };
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        // The same 128 samples go out in every packet. The tone jumps at packet edges, which does
        // not matter here because the test checks frame tags, not sound.
        float tone[128];
        for (int i = 0; i < 128; ++i)
            tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.1f);
        // Captured by reference and never set back, so packet numbers run on from the first
        // transmission into the second.
        uint32_t count = 0;
        auto feed = [&](size_t packets) {
            for (size_t p = 0; p < packets; ++p, ++count) {
                world().now += 5333333;
                enqueue(makePacket(TX_STREAM, tone, 128, count, 0));
                scheduler_pass();
            }
        };
        dstarEngine_transmitStart();
        // 150 packets are 0.8 s of speech.
        feed(150);
        if (c.at != At::Voice) {
            dstarEngine_transmitUnkey();
            world().now += 5333333;
            scheduler_pass();
            // Runs for the Ending case only. It drives the drain until the end pattern is queued,
            // and the limit of 4000 rounds keeps a drain that never gets there from hanging the
            // test.
            for (int i = 0;
                 c.at == At::Ending && i < 4000 && txPhase_get(&g_engine.phase) != TX_PHASE_ENDING;
                 ++i) {
                // One nanosecond more than the rounded packet period. Three steps of 5333333 make
                // 15999999, just short of a drain deadline at 16000000.
                world().now += 5333334;
                scheduler_pass();
            }
        }
        // The old bit stream must still be running, otherwise there is nothing to cancel and the
        // case proves nothing.
        ASSERT_NE(g_engine.tx.frames.state, 0u) << c.why;
        // There is deliberately no scheduler pass between end and start, so the scheduler never
        // gets to see phase Idle between the two transmissions.
        dstarEngine_transmitEnd();
        dstarEngine_transmitStart();
        // Marks where the old transmission's samples stop. Only what is sent after this point is
        // decoded below.
        const size_t before = sentSamples(TX_STREAM).size();
        feed(200);
        dstarEngine_transmitUnkey();
        ASSERT_TRUE(runUntilIdle(4000)) << c.why;
        const World &w = world();
        EXPECT_EQ(w.logLines("tx_hard_cancel_flushed").size(), 1u) << c.why;
        const auto summary = w.logLines("event=tx_summary");
        EXPECT_EQ(summary.size(), 2u) << c.why;
        // The count above is an EXPECT and does not stop the test, so the size is checked again
        // before indexing.
        if (summary.size() == 2) {
            EXPECT_NE(summary[0].find("end=cancelled"), std::string::npos) << summary[0];
            EXPECT_NE(summary[1].find("end=tail"), std::string::npos) << summary[1];
        }
        const std::vector<float> all = sentSamples(TX_STREAM);
        // Decoding starts with an empty history at the re-key. A stream that merely carried on
        // from the old one would show no header here, and its first frame would not be 0.
        const Decoded d = decodeSamples(
            std::vector<float>(all.begin() + static_cast<ptrdiff_t>(before), all.end()), true);
        EXPECT_EQ(d.ends, 1u) << c.why;
        EXPECT_FALSE(d.mycalls.empty()) << c.why << ": the new transmission has its own header";
        EXPECT_FALSE(d.firstAmbeBytes.empty()) << c.why;
        if (!d.mycalls.empty() && !d.firstAmbeBytes.empty()) {
            EXPECT_EQ(d.mycalls.front(), "N0CALL") << c.why;
            EXPECT_EQ(d.firstAmbeBytes.front(), 0u) << c.why << ": its frames count from 0 again";
        }
        tearDownEngine();
    }
}

TEST_F(EngineTx, TransmissionEndedMidPassStillHasItsSummary) {
    // The radio ends the transmission while the scheduler is inside a pass; the next packet,
    // whatever its stream, finds the bit stream left over and drops it. The over still gets its
    // summary line.
    struct Case {
        uint32_t stream;
        const char *why;
    } cases[] = {
        {RX_STREAM, "a receive packet drops the left-over bit stream"},
        {TX_STREAM, "a transmit packet in phase Idle drops it"},
    };
    for (const Case &c : cases) {
        setUpEngine(testConfig());
        float tone[128];
        for (int i = 0; i < 128; ++i)
            tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.1f);
        dstarEngine_transmitStart();
        for (uint32_t p = 0; p < 100; ++p) {
            world().now += 5333333;
            enqueue(makePacket(TX_STREAM, tone, 128, p, 0));
            scheduler_pass();
        }
        // Only the phase changes here. No pass follows, because the scheduler could then clean up
        // by itself before the packet arrives.
        dstarEngine_transmitEnd();
        BufferDescriptor *d = makePacket(c.stream, tone, 128, 0, 0);
        // The packet is handed straight to its pipeline, past the queue and the scheduler, so the
        // pipeline itself has to find the left-over bit stream.
        if (c.stream == RX_STREAM)
            rxPipeline_packet(d);
        else
            txPipeline_packet(d, false);
        EXPECT_EQ(g_engine.tx.frames.state, 0u) << c.why;
        // The packet handler that drops the stream must also write the summary, and only once.
        const auto summary = world().logLines("event=tx_summary");
        EXPECT_EQ(summary.size(), 1u) << c.why;
        if (!summary.empty()) {
            EXPECT_NE(summary[0].find("end=cancelled"), std::string::npos) << summary[0];
        }
        tearDownEngine();
    }
}

// Calls the entry points without any scheduler pass, so the phase, the report and the snapshot
// must be right as soon as each call returns.
TEST_F(EngineTx, EntryPointsKeepThePhase) {
    setUpEngine(testConfig());
    dstarEngine_transmitUnkey();
    EXPECT_EQ(txPhase_get(&g_engine.phase), TX_PHASE_IDLE) << "unkey while idle does nothing";
    dstarEngine_transmitStart();
    dstarEngine_transmitStart();
    EXPECT_EQ(world().countReports("tx "), 1u) << "the second start does nothing";
    dstarEngine_transmitEnd();
    EXPECT_EQ(txPhase_get(&g_engine.phase), TX_PHASE_IDLE);
    DStarTxHeader header;
    // Nothing is copied once the transmission has ended, so header is not read here.
    EXPECT_FALSE(engine_copySnapshot(&header)) << "the snapshot goes with the transmission";
}

} // namespace
