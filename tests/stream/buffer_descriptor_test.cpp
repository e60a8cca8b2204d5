// Buffer descriptors and their lists: allocation failure, ownership, the buffering flag, byte swap.
#include "waveform/stream/buffer_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "waveform/common/alloc.h"
#include "waveform/common/log.h"

namespace {

// Checks descriptors, which are heap records with a buffer of their own, and the lists that hand
// them out oldest first. The test owns a descriptor until linkTail accepts it; from then on the
// list does, until unlinkOldest gives it back or the list is destroyed. A list starts with its
// buffering flag set and hands out nothing until its count exceeds the threshold. It then delivers
// down to the last element, and the next attempt on the empty list sets the flag again.
TEST(BufferDescriptorCreate, SizesAndZeroedBuffer) {
    BufferDescriptor *d = bufferDescriptor_create(128, 8);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_samples, 128u);
    EXPECT_EQ(d->sample_size, 8u);
    std::vector<uint8_t> zero(128 * 8, 0);
    EXPECT_EQ(memcmp(d->buf_ptr, zero.data(), zero.size()), 0);
    EXPECT_EQ(d->tag, 0u);
    EXPECT_EQ(d->next, nullptr);
    bufferDescriptor_destroy(&d);
    EXPECT_EQ(d, nullptr);
    bufferDescriptor_destroy(&d); // second destroy through the same pointer is harmless
    bufferDescriptor_destroy(nullptr);
}

// LeakSanitizer (native build) reports the record if a failed buffer allocation left it behind.
TEST(BufferDescriptorCreate, FailedAllocationReturnsNoneAndLeaksNothing) {
    struct Case {
        unsigned failingAllocation;
        const char *why;
    } cases[] = {
        {1, "the record cannot be allocated"},
        {2, "the buffer cannot be allocated: the record must be freed"},
    };
    for (const Case &c : cases) {
        // Counts allocations from here: 1 makes the next one fail, 2 the one after it. Creation
        // allocates the record first and the buffer second, so the two rows reach both failure
        // paths.
        utils_failAllocationAfter(c.failingAllocation);
        BufferDescriptor *d = bufferDescriptor_create(160, 1);
        // Zero switches the failure off again, before later allocations could run into it.
        utils_failAllocationAfter(0);
        EXPECT_EQ(d, nullptr) << c.why;
        // Does nothing when creation failed as expected, and frees the descriptor if it succeeded
        // after all.
        bufferDescriptor_destroy(&d);
    }
}

TEST(BufferDescriptorByteSwap, SwapsAudioOnly) {
    struct Case {
        uint32_t sampleSize;
        bool swapped;
        const char *why;
    } cases[] = {
        {8, true, "audio pairs are swapped word by word"},
        {1, false, "byte packets are left alone"},
        {4, false, "only sample size 8 is audio"},
    };
    for (const Case &c : cases) {
        BufferDescriptor *d = bufferDescriptor_create(2, c.sampleSize);
        ASSERT_NE(d, nullptr);
        auto *bytes = static_cast<uint8_t *>(d->buf_ptr);
        // Length in bytes: 16, 2 and 8 for the three rows. At sample size 8 that makes four 32-bit
        // words.
        size_t n = 2u * c.sampleSize;
        // Bytes count up from 1, so each has its own value and a byte moved to the wrong place
        // shows.
        for (size_t i = 0; i < n; i++)
            bytes[i] = static_cast<uint8_t>(i + 1);
        bufferDescriptor_byteSwap32(d);
        for (size_t i = 0; i < n; i++) {
            // Mirrors the position within each group of four. For i = 5 this is 4 + (3 - 1) + 1 =
            // 7, so the word 5 6 7 8 becomes 8 7 6 5.
            uint8_t expected = c.swapped ? static_cast<uint8_t>((i / 4) * 4 + (3 - i % 4) + 1)
                                         : static_cast<uint8_t>(i + 1);
            EXPECT_EQ(bytes[i], expected) << c.why << " (byte " << i << ")";
        }
        bufferDescriptor_destroy(&d);
    }
}

// The tag identifies the element when it comes out of a list; the four-byte buffer plays no part
// in these tests. The caller owns the result until it is linked.
BufferDescriptor *tagged(uint64_t tag) {
    BufferDescriptor *d = bufferDescriptor_create(4, 1);
    d->tag = tag;
    return d;
}

// Each step's transition of the buffering flag is reported to the caller; the list prints nothing.
TEST(BufferDescriptorList, ThresholdHoldsBackUntilExceededThenRunsDry) {
    enum Op { LINK, UNLINK };
    struct Step {
        Op op;
        // Since 0 stands for no element, the linked elements are tagged from 1.
        uint64_t tag;    // LINK: tag of the new element; UNLINK: expected tag, 0 for none
        bool transition; // LINK: released the list; UNLINK: ran it dry
        bool buffering;  // the flag afterwards
        const char *why;
    };
    // clang-format off
    const Step steps[] = {
        {UNLINK, 0, false, true,  "a new list is buffering: no transition"},
        {LINK,   1, false, true,  "one of threshold 2"},
        {LINK,   2, false, true,  "two of threshold 2"},
        {UNLINK, 0, false, true,  "still buffering: nothing handed out"},
        {LINK,   3, true,  false, "three exceeds the threshold: released"},
        {LINK,   4, false, false, "already released: no second release"},
        {UNLINK, 1, false, false, "oldest first"},
        {UNLINK, 2, false, false, ""},
        {UNLINK, 3, false, false, ""},
        {UNLINK, 4, false, false, "the last element leaves the flag clear"},
        {UNLINK, 0, true,  true,  "the attempt on the empty list runs it dry"},
        {UNLINK, 0, false, true,  "already dry: no second transition"},
        {LINK,   5, false, true,  "one of threshold 2 keeps it buffering"},
        {UNLINK, 0, false, true,  "buffering again"},
    };
    // clang-format on
    LogCaptureScope log;
    BufferDescriptorList list;
    // With threshold 2 the list is released by the third element, not the second, because the
    // count must exceed the threshold.
    ASSERT_TRUE(bufferDescriptor_listInit(&list, 2));
    for (const Step &step : steps) {
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the step.
        bool transition = !step.transition; // must be overwritten
        if (step.op == LINK) {
            ASSERT_TRUE(bufferDescriptor_linkTail(&list, tagged(step.tag), &transition))
                << step.why;
        } else {
            BufferDescriptor *d = bufferDescriptor_unlinkOldest(&list, &transition);
            EXPECT_EQ(d ? d->tag : 0, step.tag) << step.why;
            if (d) {
                // An element handed out must no longer point into the list it came from.
                EXPECT_EQ(d->next, nullptr) << step.why;
            }
            bufferDescriptor_destroy(&d);
        }
        EXPECT_EQ(transition, step.transition) << step.why;
        EXPECT_EQ(list.buffering, step.buffering) << step.why;
    }
    EXPECT_EQ(log.text, "") << "the list's owner announces transitions, not the list";
    // Without a place for the transition the operations work the same.
    EXPECT_EQ(bufferDescriptor_unlinkOldest(&list, nullptr), nullptr);
    ASSERT_TRUE(bufferDescriptor_linkTail(&list, tagged(6), nullptr));
    // Element 5 from the last LINK step is still there and 6 joins it. Two does not exceed the
    // threshold, so the list is still buffering when it is destroyed.
    EXPECT_EQ(list.count, 2u);
    bufferDescriptor_listDestroy(&list); // frees the linked elements (LeakSanitizer checks)
}

TEST(BufferDescriptorList, DrainEmptiesAndSetsBuffering) {
    BufferDescriptorList list;
    // With threshold 0 the first element already releases the list, since 1 exceeds 0.
    ASSERT_TRUE(bufferDescriptor_listInit(&list, 0));
    for (uint64_t t = 0; t < 5; t++)
        ASSERT_TRUE(bufferDescriptor_linkTail(&list, tagged(t), nullptr));
    EXPECT_FALSE(list.buffering);
    bufferDescriptor_drain(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_TRUE(list.buffering);
    // An empty list is a ring of the head alone, pointing to itself in both directions.
    EXPECT_EQ(list.head->next, list.head);
    EXPECT_EQ(list.head->prev, list.head);
    // The list stays usable after a drain.
    ASSERT_TRUE(bufferDescriptor_linkTail(&list, tagged(9), nullptr));
    // The drain set the buffering flag, and linking one element has cleared it again; otherwise
    // nothing would be handed out here.
    BufferDescriptor *d = bufferDescriptor_unlinkOldest(&list, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tag, 9u);
    bufferDescriptor_destroy(&d);
    bufferDescriptor_listDestroy(&list);
}

// Breaks one link at a time by hand and expects a null result and a message. Each link is put back
// before the next step, because the list still owns the element and has to walk to it when it is
// destroyed.
TEST(BufferDescriptorList, DamagedListsAreReportedNotFollowed) {
    LogCaptureScope log;
    BufferDescriptorList list;
    ASSERT_TRUE(bufferDescriptor_listInit(&list, 0));
    BufferDescriptor *d = tagged(1);
    ASSERT_TRUE(bufferDescriptor_linkTail(&list, d, nullptr));
    BufferDescriptor *savedNext = d->next;
    d->next = nullptr;
    EXPECT_EQ(bufferDescriptor_unlinkOldest(&list, nullptr), nullptr);
    EXPECT_EQ(log.text, "Invalid buffer descriptor\n");
    d->next = savedNext;

    BufferDescriptor *head = list.head;
    BufferDescriptor *savedHeadNext = head->next;
    head->next = nullptr;
    // Clears the first message so that the second can be compared on its own.
    log.text.clear();
    EXPECT_EQ(bufferDescriptor_unlinkOldest(&list, nullptr), nullptr);
    EXPECT_EQ(log.text, "Attempt to unlink from a NULL head\n");
    head->next = savedHeadNext;

    EXPECT_FALSE(bufferDescriptor_linkTail(&list, nullptr, nullptr));
    // The refused null element was not counted and the two failed unlinks removed nothing, so the
    // one element linked at the start remains.
    EXPECT_EQ(list.count, 1u);
    bufferDescriptor_listDestroy(&list);
}

} // namespace
