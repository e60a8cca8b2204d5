// WaveformQueue: FIFO order, the limit with drop-oldest, the empty-to-non-empty report, ownership
// (LeakSanitizer on the native build reports any descriptor the queue loses), two threads.
#include "waveform/stream/waveform_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Exercises WaveformQueue through its functions, using descriptors whose tag records the order in
// which they were pushed. A push hands the descriptor to the queue and a pop hands it back, so the
// tests destroy what they pop and leave the rest to the queue. The tag of the next popped
// descriptor shows which ones a full queue discarded. Most cases run on one thread; the last has a
// producer and a consumer share a queue.
BufferDescriptor *tagged(uint64_t tag) {
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    if (d)
        d->tag = tag;
    return d;
}

// Gives each test its own initialised queue and destroys it afterwards, including descriptors the
// test left inside.
struct QueueFixture : ::testing::Test {
    WaveformQueue queue{};
    void SetUp() override { ASSERT_TRUE(waveformQueue_init(&queue, WAVEFORM_QUEUE_LIMIT)); }
    void TearDown() override { waveformQueue_destroy(&queue); }
};

// The queue length runs 1, 2, 1, 2, 1, 0, 0, 1 over the steps, so only the pushes that start from
// length 0 return true.
TEST_F(QueueFixture, PushReportsOnlyTheEmptyToNonEmptyTransition) {
    struct Step {
        char op;       // 'u' push, 'o' pop
        bool expected; // push: queue was empty; pop: got one
        const char *why;
    } steps[] = {
        {'u', true, "first push into an empty queue"},
        {'u', false, "second push: not empty"},
        {'o', true, "pop one"},
        {'u', false, "one still queued"},
        {'o', true, "pop"},
        {'o', true, "pop the last"},
        {'o', false, "empty"},
        {'u', true, "empty again: the next push reports it"},
    };
    uint64_t next = 1;
    for (const Step &s : steps) {
        if (s.op == 'u') {
            // Starts as true so that the check below proves the push wrote false.
            bool dropped = true;
            EXPECT_EQ(waveformQueue_push(&queue, tagged(next++), &dropped), s.expected) << s.why;
            EXPECT_FALSE(dropped) << s.why;
        } else {
            BufferDescriptor *d = waveformQueue_pop(&queue);
            EXPECT_EQ(d != nullptr, s.expected) << s.why;
            // Also runs after the pop from the empty queue, with d null.
            bufferDescriptor_destroy(&d);
        }
    }
}

TEST_F(QueueFixture, FifoOrderAndOwnershipOnPop) {
    for (uint64_t t = 1; t <= 5; t++)
        waveformQueue_push(&queue, tagged(t), nullptr);
    EXPECT_EQ(waveformQueue_count(&queue), 5u);
    for (uint64_t t = 1; t <= 5; t++) {
        BufferDescriptor *d = waveformQueue_pop(&queue);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->tag, t);
        EXPECT_EQ(d->next, nullptr) << "a popped descriptor is off the list";
        EXPECT_EQ(d->prev, nullptr);
        bufferDescriptor_destroy(&d);
    }
    EXPECT_EQ(waveformQueue_count(&queue), 0u);
}

// Relies on WAVEFORM_QUEUE_LIMIT being 128. A push into a full queue still succeeds, and its
// return value speaks only of emptiness; the loss shows in dropped and in the drop counter.
TEST_F(QueueFixture, The129thPushDropsTheOldest) {
    for (uint64_t t = 1; t <= 128; t++)
        waveformQueue_push(&queue, tagged(t), nullptr);
    bool dropped = false;
    EXPECT_FALSE(waveformQueue_push(&queue, tagged(129), &dropped)) << "the queue was not empty";
    EXPECT_TRUE(dropped);
    EXPECT_EQ(waveformQueue_drops(&queue), 1u);
    EXPECT_EQ(waveformQueue_count(&queue), 128u);
    BufferDescriptor *d = waveformQueue_pop(&queue);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tag, 2u) << "descriptor 1 was dropped (and destroyed by the queue)";
    bufferDescriptor_destroy(&d);
    // The pop left 127 queued, so the first push fits and nine displace an old descriptor.
    // Together with the earlier drop the counter reaches 10.
    for (int i = 0; i < 10; i++)
        waveformQueue_push(&queue, tagged(200 + i), nullptr);
    EXPECT_EQ(waveformQueue_drops(&queue), 10u) << "one slot was free, then nine drops";
    EXPECT_EQ(waveformQueue_count(&queue), 128u);
}

// Tags start at 1 and the oldest go first, so the oldest survivor has tag drops + 1. With limit 2
// and 5 pushes, tags 1 to 3 are dropped and 4 comes out first. Limit 0 behaves like limit 1.
TEST(WaveformQueue, SmallLimits) {
    struct Case {
        uint32_t limit;
        int pushes;
        uint32_t count;
        uint64_t drops;
        uint64_t oldestTag;
    } cases[] = {
        {1, 3, 1, 2, 3}, {2, 5, 2, 3, 4}, {0, 3, 1, 2, 3}, // limit 0 still keeps the newest
    };
    for (const Case &c : cases) {
        WaveformQueue queue{};
        ASSERT_TRUE(waveformQueue_init(&queue, c.limit));
        for (int i = 1; i <= c.pushes; i++)
            waveformQueue_push(&queue, tagged(static_cast<uint64_t>(i)), nullptr);
        EXPECT_EQ(waveformQueue_count(&queue), c.count) << "limit " << c.limit;
        EXPECT_EQ(waveformQueue_drops(&queue), c.drops) << "limit " << c.limit;
        BufferDescriptor *d = waveformQueue_pop(&queue);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->tag, c.oldestTag) << "limit " << c.limit;
        bufferDescriptor_destroy(&d);
        waveformQueue_destroy(&queue); // destroys what is left
    }
}

// Push takes ownership even when it cannot queue, otherwise descriptors 1 and 2 would leak here.
// The zeroed queue{} is what an uninitialised queue means in this test.
TEST(WaveformQueue, UninitialisedQueueOrMissingArguments) {
    WaveformQueue queue{};
    bool dropped = false;
    EXPECT_FALSE(waveformQueue_push(&queue, tagged(1), &dropped))
        << "an uninitialised queue takes (and destroys) the descriptor";
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(waveformQueue_push(nullptr, tagged(2), nullptr));
    EXPECT_EQ(waveformQueue_pop(&queue), nullptr);
    EXPECT_EQ(waveformQueue_count(&queue), 0u);
    // A descriptor refused by an uninitialised queue is reported through dropped but not added to
    // the counter.
    EXPECT_EQ(waveformQueue_drops(&queue), 0u);
    EXPECT_EQ(waveformQueue_pop(nullptr), nullptr);
    EXPECT_FALSE(waveformQueue_init(nullptr, 1));

    ASSERT_TRUE(waveformQueue_init(&queue, 4));
    // A null descriptor is nothing to lose, so dropped, still true from the refused push, must be
    // set back to false.
    EXPECT_FALSE(waveformQueue_push(&queue, nullptr, &dropped));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(waveformQueue_count(&queue), 0u);
    waveformQueue_destroy(&queue);
    EXPECT_EQ(queue.head, nullptr);
    waveformQueue_destroy(&queue); // twice is harmless
}

// One pushing and one popping thread: every descriptor comes out once, in order, none lost.
TEST(WaveformQueue, PushAndPopOnTwoThreads) {
    // The limit is far above the 20000 pushes, so a slow consumer cannot cause drops and break the
    // expected sequence.
    WaveformQueue queue{};
    ASSERT_TRUE(waveformQueue_init(&queue, 1000000)); // no drops
    const uint64_t total = 20000;
    std::thread producer([&] {
        for (uint64_t t = 1; t <= total; t++)
            waveformQueue_push(&queue, tagged(t), nullptr);
    });
    uint64_t expected = 1;
    bool ordered = true;
    while (expected <= total) {
        BufferDescriptor *d = waveformQueue_pop(&queue);
        // An empty queue only means the producer is behind, so the consumer yields and tries
        // again; the loop ends after 20000 successful pops.
        if (!d) {
            std::this_thread::yield();
            continue;
        }
        // The order is collected in a flag and asserted after the join. A fatal assertion inside
        // the loop would return while the thread is still joinable, and its destructor would then
        // terminate the program.
        ordered = ordered && d->tag == expected;
        expected++;
        bufferDescriptor_destroy(&d);
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(waveformQueue_drops(&queue), 0u);
    // With the producer finished, anything still queued would be a descriptor too many.
    EXPECT_EQ(waveformQueue_pop(&queue), nullptr);
    waveformQueue_destroy(&queue);
}

} // namespace
