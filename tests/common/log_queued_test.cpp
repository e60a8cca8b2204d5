// logPrintf in queued mode (its own test program: the mode is for the life of the process).
// Calls return while the output is stuck; the order of texts is kept; a full queue drops the
// newest texts, counts them and says so in one line where they went missing; the line-start rule
// for client lines still holds behind raw writes; the stop gives up at its deadline.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "waveform/common/log.h"
#include "waveform/platform/thread.h"

namespace {

constexpr uint64_t MS = 1000000;

struct Sink {
    std::mutex mutex;
    std::string text;
    bool hold = false; // the next piece blocks the writer until `gate` is released
    PlatSemaphore *held = plat_semaphoreCreate(0);
    PlatSemaphore *gate = plat_semaphoreCreate(0);
};
// Never destroyed: the writer thread outlives the tests and may still be in the sink at exit.
Sink &g_sink = *new Sink;

void sink(const char *text, size_t length, void *) {
    bool hold;
    {
        std::lock_guard<std::mutex> guard(g_sink.mutex);
        g_sink.text.append(text, length);
        hold = g_sink.hold;
        g_sink.hold = false;
    }
    if (hold) {
        plat_semaphoreRelease(g_sink.held);
        plat_semaphoreWait(g_sink.gate, PLAT_WAIT_FOREVER);
    }
}

std::string taken() {
    std::lock_guard<std::mutex> guard(g_sink.mutex);
    std::string text = g_sink.text;
    g_sink.text.clear();
    return text;
}

// Waits (generously) until the writer has written everything queued so far: a marker queued
// behind it shows up in the sink.
void settle() {
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> guard(g_sink.mutex);
            if (g_sink.text.find("<settled>") != std::string::npos)
                return;
        }
        if (i % 100 == 0)
            log_rawWrite("<settled>", 9);
        plat_sleepMs(10);
    }
    FAIL() << "the writer never caught up";
}

class LogQueued : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        log_setSink(sink, nullptr);
        ASSERT_TRUE(log_startWriter());
    }
};

TEST_F(LogQueued, KeepsOrderAndLineStarts) {
    logPrintf("plain %d\n", 1);
    log_rawWrite("prompt>", 7);
    logPrintf("CORVANE_DV_METRIC x=%d\n", 2);
    log_rawWrite("typed", 5);
    logPrintf("more text\n");
    settle();
    std::string text = taken();
    text = text.substr(0, text.find("<settled>"));
    EXPECT_EQ(text, "plain 1\nprompt>\nCORVANE_DV_METRIC x=2\ntypedmore text\n");
}

TEST_F(LogQueued, StuckOutputDropsTheNewestAndSaysHowMany) {
    log_rawWrite("\n", 1);
    settle();
    taken();
    {
        std::lock_guard<std::mutex> guard(g_sink.mutex);
        g_sink.hold = true;
    }
    logPrintf("first\n");
    ASSERT_EQ(plat_semaphoreWait(g_sink.held, 30000), PLAT_WAIT_SIGNALED);
    // 256 KB of queue: 1000-byte lines, so a little over 250 fit and the rest are dropped.
    const std::string filler(995, 'x');
    const uint64_t droppedBefore = log_droppedLines();
    for (int i = 0; i < 400; ++i)
        logPrintf("%03d %s\n", i, filler.c_str());
    const uint64_t dropped = log_droppedLines() - droppedBefore;
    EXPECT_GT(dropped, 100u);
    EXPECT_LT(dropped, 160u);
    // The first text after the drops carries the note in front of it (no note came before).
    logPrintf("after\n");
    plat_semaphoreRelease(g_sink.gate);
    settle();
    const std::string text = taken();
    // Lines 000 .. N-1 arrive in order and whole; N .. 399 are gone; then the note, then "after".
    const uint64_t kept = 400 - dropped;
    size_t at = text.find("first\n");
    ASSERT_NE(at, std::string::npos);
    at += 6;
    for (uint64_t i = 0; i < kept; ++i) {
        char head[24];
        snprintf(head, sizeof head, "%03llu ", static_cast<unsigned long long>(i));
        ASSERT_EQ(text.compare(at, 4, head), 0) << "line " << i << " missing or out of order";
        at += 1000;
    }
    const std::string rest = text.substr(at);
    const std::string note = "CORVANE_DV_DIAG log_lines_dropped count=" + std::to_string(dropped) +
                             " total=" + std::to_string(droppedBefore + dropped) + "\n";
    EXPECT_EQ(rest.substr(0, note.size() + 6), note + "after\n") << rest.substr(0, 300);
}

// Runs last (the stop ends queued output for the rest of the program).
TEST_F(LogQueued, ZStopGivesUpOnAStuckOutput) {
    {
        std::lock_guard<std::mutex> guard(g_sink.mutex);
        g_sink.hold = true;
    }
    logPrintf("stuck\n");
    ASSERT_EQ(plat_semaphoreWait(g_sink.held, 30000), PLAT_WAIT_SIGNALED);
    logPrintf("waiting\n");
    const uint64_t before = plat_monotonicNs();
    EXPECT_FALSE(log_stopWriter(before + 200 * MS));
    EXPECT_GE(plat_monotonicNs(), before + 200 * MS);
    EXPECT_LT(logPrintf("dropped after the stop\n"), 1000);
    plat_semaphoreRelease(g_sink.gate);
    // The abandoned writer goes on: it writes what it still held, then ends.
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> guard(g_sink.mutex);
            if (g_sink.text.find("waiting\n") != std::string::npos)
                break;
        }
        plat_sleepMs(10);
    }
    std::lock_guard<std::mutex> guard(g_sink.mutex);
    EXPECT_EQ(g_sink.text.find("dropped after the stop"), std::string::npos);
}

} // namespace
