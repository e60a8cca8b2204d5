// Scheduler: stream classification, the rate-limited unknown stream line, and the threaded
// scheduler with packets and transmit commands arriving from other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine_fakes.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/engine_state.h"
#include "waveform/engine/scheduler.h"
#include "waveform/platform/thread.h"

namespace {

using namespace engine_test;

// Drives the engine through its packet queue and checks the answers and log lines that the fakes
// collect in world(). The first two tests run no scheduler thread: they queue packets and call
// scheduler_pass themselves, and the second also moves the fake clock by hand. The threaded test
// lets the real scheduler take packets from two feeder threads instead. The semaphore test stands
// apart and needs no engine. Engine state is global, so each fixture test begins with setUpEngine,
// and TearDown runs even when an ASSERT leaves the test early.
class EngineScheduler : public ::testing::Test {
  protected:
    void TearDown() override { tearDownEngine(); }
};

TEST_F(EngineScheduler, UnknownStreamIsDroppedWithARateLimitedLine) {
    setUpEngine(testConfig());
    float silence[128] = {};
    for (uint32_t i = 0; i < 100; ++i)
        enqueue(makePacket(0x999, silence, 128, i, 0));
    // Queued behind the 100 unknown packets, so it is answered only if the single pass below works
    // through all of them.
    enqueue(makePacket(RX_STREAM, silence, 128, 0, 0));
    scheduler_pass();
    EXPECT_EQ(world().logLines("CORVANE_DV_DIAG unknown_stream stream=0x00000999").size(), 6u)
        << "first 5 and the 100th";
    ASSERT_EQ(world().sent.size(), 1u) << "only the receive packet is answered";
    EXPECT_EQ(world().sent[0].streamId, RX_STREAM);
    EXPECT_EQ(waveformQueue_count(&g_engine.queue), 0u) << "one pass empties the queue";
}

TEST_F(EngineScheduler, SyntheticPacketsNeedValidStreams) {
    setUpEngine(testConfig());
    dstarEngine_transmitStart();
    float silence[128] = {};
    for (uint32_t p = 0; p < 1200; ++p) { // past the preamble
        enqueue(makePacket(TX_STREAM, silence, 128, p, 0));
        scheduler_pass();
    }
    world().idsValid = false;
    dstarEngine_transmitUnkey();
    // No thread runs here, so time moves only by hand; the next pass then finds a drain packet due
    // while the stream ids are invalid, and must end the transmission.
    world().now += 5333334;
    scheduler_pass();
    EXPECT_EQ(
        world().logLines("CORVANE_DV_ERROR tx_drain_buffer_unavailable streams_valid=0").size(),
        1u);
    EXPECT_FALSE(txPhase_active(&g_engine.phase));
}

TEST(EnginePlatform, DeadlineWaitNeverTimesOutEarly) {
    PlatSemaphore *semaphore = plat_semaphoreCreate(0);
    ASSERT_NE(semaphore, nullptr);
    // 300000 ns and 2500000 ns are not whole milliseconds, so a wait that rounded 2.5 ms down to 2
    // ms would fail the deadline check.
    for (uint64_t waitNs : {0ull, 300000ull, 2500000ull}) {
        const uint64_t deadline = plat_monotonicNs() + waitNs;
        EXPECT_EQ(plat_semaphoreWaitUntil(semaphore, deadline), PLAT_WAIT_TIMEOUT);
        EXPECT_GE(plat_monotonicNs(), deadline) << waitNs;
    }
    ASSERT_TRUE(plat_semaphoreRelease(semaphore));
    EXPECT_EQ(plat_semaphoreWaitUntil(semaphore, plat_monotonicNs() + 1000000000ull),
              PLAT_WAIT_SIGNALED);
    EXPECT_EQ(plat_semaphoreWaitUntil(nullptr, 0), PLAT_WAIT_FAILED);
    plat_semaphoreDestroy(&semaphore);
    EXPECT_TRUE(plat_highResolutionTimer());
}

// Passed to a thread by pointer, so it must outlive that thread; ThreadedRun keeps both on its
// stack and joins before returning.
struct Feeder {
    uint32_t streamId;
    uint32_t packets;
};

void feed(void *argument) {
    const Feeder *f = static_cast<const Feeder *>(argument);
    float silence[128] = {};
    for (uint32_t i = 0; i < f->packets; ++i) {
        enqueue(makePacket(f->streamId, silence, 128, i, 0));
        plat_sleepMs(1);
    }
}

// The real thread: receive and transmit packets from two feeder threads, transmit commands from
// this one, the drain paced by the monotonic clock. Every packet is answered and the transmission
// ends with its tail.
TEST_F(EngineScheduler, ThreadedRun) {
    setUpEngine(testConfig());
    world().now = 0; // the fakes read the real monotonic clock
    ASSERT_TRUE(scheduler_start());
    Feeder rx{RX_STREAM, 300};
    Feeder tx{TX_STREAM, 1500};
    dstarEngine_transmitStart();
    PlatThread *rxThread = plat_threadStart(feed, &rx);
    PlatThread *txThread = plat_threadStart(feed, &tx);
    plat_threadJoin(&rxThread);
    plat_threadJoin(&txThread);
    // Unkeyed only after both joins, so all 1500 transmit packets are already queued and none
    // arrives behind the command.
    dstarEngine_transmitUnkey();
    bool idle = false;
    for (int i = 0; i < 1000 && !idle; ++i) {
        plat_sleepMs(10);
        idle = !txPhase_active(&g_engine.phase);
    }
    // Stopped before the assertion, which would otherwise return with the thread still running,
    // and before the sent packets are read.
    scheduler_stop();
    ASSERT_TRUE(idle) << "the drain ended";
    const std::vector<SentPacket> sent = sentPackets();
    size_t rxAnswers = 0;
    std::vector<uint64_t> drainTimes;
    for (const SentPacket &p : sent) {
        rxAnswers += p.streamId == RX_STREAM;
        if (p.streamId == TX_STREAM)
            drainTimes.push_back(p.sentAtNs);
    }
    EXPECT_EQ(rxAnswers, 300u);
    EXPECT_EQ(world().logLines("tx_tail_flushed").size(), 1u);
    // The spacing of the drain's synthetic packets (the last ones sent), for the record only.
    const size_t synthetic = sent.size() - rxAnswers - 1500;
    // Three synthetic packets give two gaps; the guard keeps the percentile lookups off an empty
    // list.
    if (synthetic > 2) {
        std::vector<uint64_t> gaps;
        // Starts at the second synthetic packet, leaving out the gap to the last fed one: with 10
        // synthetic packets after 1500, i runs from 1501 to 1509 and gives 9 gaps.
        for (size_t i = drainTimes.size() - synthetic + 1; i < drainTimes.size(); ++i)
            gaps.push_back(drainTimes[i] - drainTimes[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        std::printf("drain packets %zu spacing us p50 %.1f p99 %.1f max %.1f\n", synthetic,
                    gaps[gaps.size() / 2] / 1000.0, gaps[gaps.size() * 99 / 100] / 1000.0,
                    gaps.back() / 1000.0);
    }
}

} // namespace
