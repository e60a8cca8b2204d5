// The queued writer: records reach the output in order on the writer thread; while the output is
// stuck the pushes return at once, the newest are dropped and counted and a note follows; drain
// and stop wait until their deadline and no longer.
#include "waveform/common/queued_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "waveform/platform/thread.h"

namespace {

constexpr uint64_t MS = 1000000;

// An output that can be held: while `held`, the writer blocks inside it until released.
struct Output {
    std::mutex mutex;
    std::vector<std::string> written;                 // "tag:text" or "note:dropped/total"
    PlatSemaphore *entered = plat_semaphoreCreate(0); // released as each record arrives
    PlatSemaphore *gate = plat_semaphoreCreate(0);    // the held output waits for one release
    bool held = false;
    ~Output() {
        plat_semaphoreDestroy(&entered);
        plat_semaphoreDestroy(&gate);
    }
};

void output(void *context, uint8_t tag, const uint8_t *bytes, size_t length) {
    Output *out = static_cast<Output *>(context);
    std::string text;
    if (tag == RECORD_TAG_DROP_NOTE) {
        RecordDropNote note{};
        recordQueue_readNote(bytes, length, &note);
        text = "note:" + std::to_string(note.dropped) + "/" + std::to_string(note.total);
    } else {
        text =
            std::to_string(tag) + ":" + std::string(reinterpret_cast<const char *>(bytes), length);
    }
    bool held;
    {
        std::lock_guard<std::mutex> guard(out->mutex);
        out->written.push_back(text);
        held = out->held;
    }
    plat_semaphoreRelease(out->entered);
    if (held)
        plat_semaphoreWait(out->gate, PLAT_WAIT_FOREVER);
}

std::vector<std::string> written(Output &out) {
    std::lock_guard<std::mutex> guard(out.mutex);
    return out.written;
}

uint64_t deadline(uint64_t ms) {
    return plat_monotonicNs() + ms * MS;
}

TEST(QueuedWriter, WritesInOrderOnItsThread) {
    Output out;
    QueuedWriter writer{};
    ASSERT_TRUE(queuedWriter_start(&writer, 4096, 64, 1000 * MS, output, &out));
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        const std::string text = "line " + std::to_string(i);
        ASSERT_TRUE(queuedWriter_push(&writer, static_cast<uint8_t>(1 + i % 3), text.data(),
                                      text.size(), 0));
        expected.push_back(std::to_string(1 + i % 3) + ":" + text);
    }
    EXPECT_TRUE(queuedWriter_drain(&writer, deadline(30000)));
    EXPECT_EQ(written(out), expected);
    EXPECT_EQ(queuedWriter_dropped(&writer), 0u);
    EXPECT_TRUE(queuedWriter_stop(&writer, deadline(30000)));
    EXPECT_FALSE(queuedWriter_push(&writer, 1, "after", 5, 0)) << "a stopped writer takes nothing";
    queuedWriter_release(&writer);
}

// The output blocks on the first record: pushes still return at once; what does not fit is
// dropped (newest first) and counted; once the output moves again the rest comes out in order
// with the note in front of the first record queued after the drops.
TEST(QueuedWriter, StuckOutputDropsTheNewestAndCountsThem) {
    Output out;
    out.held = true;
    QueuedWriter writer{};
    // 64 bytes: "first" is taken by the writer, then four 10-byte records (15 bytes each) fit.
    ASSERT_TRUE(queuedWriter_start(&writer, 64, 32, 1000 * MS, output, &out));
    ASSERT_TRUE(queuedWriter_push(&writer, 1, "first", 5, 0));
    ASSERT_EQ(plat_semaphoreWait(out.entered, 30000), PLAT_WAIT_SIGNALED);
    std::vector<bool> queued;
    for (int i = 0; i < 6; ++i) {
        const std::string text = "record " + std::to_string(i) + "..";
        queued.push_back(queuedWriter_push(&writer, 2, text.data(), text.size(), 0));
    }
    EXPECT_EQ(queued, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_EQ(queuedWriter_dropped(&writer), 2u);
    EXPECT_FALSE(queuedWriter_drain(&writer, deadline(50))) << "the output is stuck";
    {
        std::lock_guard<std::mutex> guard(out.mutex);
        out.held = false;
    }
    plat_semaphoreRelease(out.gate);
    EXPECT_TRUE(queuedWriter_drain(&writer, deadline(30000)));
    ASSERT_TRUE(queuedWriter_push(&writer, 3, "after", 5, 2000 * MS));
    EXPECT_TRUE(queuedWriter_drain(&writer, deadline(30000)));
    EXPECT_EQ(written(out),
              (std::vector<std::string>{"1:first", "2:record 0..", "2:record 1..", "2:record 2..",
                                        "2:record 3..", "note:2/2", "3:after"}));
    EXPECT_TRUE(queuedWriter_stop(&writer, deadline(30000)));
    queuedWriter_release(&writer);
}

// Fills the queue behind a held output: "first" is in the output, then 10-byte records until
// one is dropped. Returns the records queued, as the output will write them.
std::vector<std::string> fillBehindHeldOutput(QueuedWriter &writer, Output &out) {
    EXPECT_TRUE(queuedWriter_push(&writer, 1, "first", 5, 0));
    EXPECT_EQ(plat_semaphoreWait(out.entered, 30000), PLAT_WAIT_SIGNALED);
    std::vector<std::string> queued = {"1:first"};
    for (int i = 0; i < 100; ++i) {
        const std::string text = "record " + std::to_string(i) + "..";
        if (!queuedWriter_push(&writer, 2, text.data(), text.size(), 0))
            break;
        queued.push_back("2:" + text);
    }
    EXPECT_EQ(queuedWriter_dropped(&writer), 1u);
    return queued;
}

void releaseOutput(Output &out) {
    {
        std::lock_guard<std::mutex> guard(out.mutex);
        out.held = false;
    }
    plat_semaphoreRelease(out.gate);
}

// A record that must not be lost waits for room in a full queue: it goes in once the output
// moves, behind what was queued, and is not counted as dropped.
TEST(QueuedWriter, PushWaitingGetsInOnceTheOutputMakesRoom) {
    Output out;
    out.held = true;
    QueuedWriter writer{};
    ASSERT_TRUE(queuedWriter_start(&writer, 64, 32, RECORD_NOTES_TAKEN, output, &out));
    std::vector<std::string> expected = fillBehindHeldOutput(writer, out);
    // Each record waits for one release of the gate: one release makes room for one record.
    plat_semaphoreRelease(out.gate);
    EXPECT_TRUE(queuedWriter_pushWaiting(&writer, 3, "close", 5, deadline(30000)));
    expected.push_back("3:close");
    releaseOutput(out);
    EXPECT_TRUE(queuedWriter_drain(&writer, deadline(30000)));
    EXPECT_EQ(written(out), expected);
    EXPECT_EQ(queuedWriter_dropped(&writer), 1u) << "only the push that was dropped";
    EXPECT_TRUE(queuedWriter_stop(&writer, deadline(30000)));
    queuedWriter_release(&writer);
}

// While the output stays stuck, the wait ends at its deadline: nothing queued, nothing counted.
// A passed deadline tries once, and a record longer than the longest never waits.
TEST(QueuedWriter, PushWaitingGivesUpAtItsDeadline) {
    Output out;
    out.held = true;
    QueuedWriter writer{};
    ASSERT_TRUE(queuedWriter_start(&writer, 64, 32, RECORD_NOTES_TAKEN, output, &out));
    std::vector<std::string> expected = fillBehindHeldOutput(writer, out);
    const uint64_t before = plat_monotonicNs();
    EXPECT_FALSE(queuedWriter_pushWaiting(&writer, 3, "close", 5, before + 100 * MS));
    EXPECT_GE(plat_monotonicNs(), before + 100 * MS) << "it waited for its deadline";
    EXPECT_FALSE(queuedWriter_pushWaiting(&writer, 3, "close", 5, 0));
    const std::string tooLong(33, 'x');
    EXPECT_FALSE(
        queuedWriter_pushWaiting(&writer, 3, tooLong.data(), tooLong.size(), deadline(30000)));
    EXPECT_EQ(queuedWriter_dropped(&writer), 1u) << "the caller reports what it could not queue";
    releaseOutput(out);
    EXPECT_TRUE(queuedWriter_drain(&writer, deadline(30000)));
    EXPECT_EQ(written(out), expected);
    EXPECT_TRUE(queuedWriter_pushWaiting(&writer, 3, "close", 5, 0)) << "an empty queue has room";
    EXPECT_TRUE(queuedWriter_stop(&writer, deadline(30000)));
    expected.push_back("3:close");
    EXPECT_EQ(written(out), expected);
    queuedWriter_release(&writer);
}

// A stop while the output is stuck returns at its deadline with false; the writer is left behind.
TEST(QueuedWriter, StopGivesUpOnAStuckOutput) {
    static Output &out = *new Output; // never destroyed: the abandoned writer keeps using it
    out.held = true;
    static QueuedWriter writer{};
    ASSERT_TRUE(queuedWriter_start(&writer, 256, 32, 1000 * MS, output, &out));
    ASSERT_TRUE(queuedWriter_push(&writer, 1, "stuck", 5, 0));
    ASSERT_EQ(plat_semaphoreWait(out.entered, 30000), PLAT_WAIT_SIGNALED);
    ASSERT_TRUE(queuedWriter_push(&writer, 1, "queued", 6, 0));
    const uint64_t before = plat_monotonicNs();
    EXPECT_FALSE(queuedWriter_stop(&writer, before + 100 * MS));
    EXPECT_GE(plat_monotonicNs(), before + 100 * MS) << "the stop waited for its deadline";
    EXPECT_FALSE(queuedWriter_push(&writer, 1, "late", 4, 0));
    EXPECT_EQ(written(out), (std::vector<std::string>{"1:stuck"}));
    // Let the abandoned thread finish: it writes what it still had, then ends.
    {
        std::lock_guard<std::mutex> guard(out.mutex);
        out.held = false;
    }
    plat_semaphoreRelease(out.gate);
    ASSERT_EQ(plat_semaphoreWait(out.entered, 30000), PLAT_WAIT_SIGNALED);
    EXPECT_EQ(written(out), (std::vector<std::string>{"1:stuck", "1:queued"}));
}

} // namespace
