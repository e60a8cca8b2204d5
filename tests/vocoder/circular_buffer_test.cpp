// Circular sample buffers: wrap-around, overwrite of the oldest sample with the message naming the
// ring, reads past the end, clearing.
#include "waveform/vocoder/circular_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/vocoder/log_capture.h"

using serial_test::LogCapture;

namespace {

// One row drives both the float and the short ring test. The writes are split in two halves around
// the reads, with the half rounded down: 7 writes become 3, then the reads, then 4. A ring of size
// n holds n - 1 samples, so expectedCount can't exceed size - 1.
struct WriteReadCase {
    uint32_t size;
    uint32_t writes;        // samples 1, 2, 3, ... written in order
    uint32_t readsBetween;  // reads done after the first half of the writes
    uint32_t expectedCount; // samples held at the end
    float expectedFirst;    // the oldest sample then held
    uint32_t expectedOverwrites;
    const char *why;
};

// The last row traced: size 3 holds two. Writing 1, 2, 3 drops 1; three reads take 2 and 3 and
// then find the ring empty; writing 4 to 7 drops 4 and 5. That leaves 6 and 7 after three
// overwrites. The size 5 row holds 3 and 4 after its reads, takes 5 and 6 freely, then loses 3 and
// 4 to 7 and 8.
const WriteReadCase WRITE_READ_CASES[] = {
    {4, 3, 0, 3, 1.0f, 0, "size 4 holds three samples without overwriting"},
    {4, 4, 0, 3, 2.0f, 1, "the fourth write into size 4 drops the oldest, once"},
    {4, 10, 0, 3, 8.0f, 7, "every write into a full ring drops one and keeps the newest"},
    {5, 8, 2, 4, 5.0f, 2, "reads in between make room, indexes wrap past the end"},
    {1921, 1920, 0, 1920, 1.0f, 0, "an engine-sized short ring fills to size - 1"},
    {3, 7, 3, 2, 6.0f, 3, "the smallest ring: overwrites, a read past empty, then more overwrites"},
};

TEST(CircularFloat, WritesWrapAndOverwriteTheOldest) {
    for (const WriteReadCase &c : WRITE_READ_CASES) {
        // Written samples start at 1, so a -1 coming back would mean a slot was read that had not
        // been written.
        std::vector<float> storage(c.size, -1.0f);
        CircularFloatBuffer ring;
        ASSERT_TRUE(circularFloat_init(&ring, storage.data(), c.size, "RX4")) << c.why;
        LogCapture log;
        float next = 1.0f;
        for (uint32_t i = 0; i < c.writes / 2; ++i) {
            circularFloat_write(&ring, next++);
        }
        for (uint32_t i = 0; i < c.readsBetween; ++i) {
            circularFloat_read(&ring);
        }
        for (uint32_t i = c.writes / 2; i < c.writes; ++i) {
            circularFloat_write(&ring, next++);
        }
        EXPECT_EQ(c.expectedCount, circularFloat_count(&ring)) << c.why;
        EXPECT_EQ(c.expectedOverwrites,
                  log.count("Overwrite! in Circular Float Buffer - Name RX4\n"))
            << c.why;
        // The content is the newest samples in order, ending with the last one written.
        float expected = c.expectedFirst;
        // Draining checks order as well as content. With size 4 and 10 writes the reads must give
        // 8, 9, 10, which leaves expected at 11, equal to next. The float comparison is exact
        // because whole numbers this small have exact float values.
        while (!circularFloat_isEmpty(&ring)) {
            EXPECT_EQ(expected++, circularFloat_read(&ring)) << c.why;
        }
        EXPECT_EQ(next, expected) << c.why << ": the newest sample must be kept";
    }
}

TEST(CircularShort, WritesWrapAndOverwriteTheOldest) {
    for (const WriteReadCase &c : WRITE_READ_CASES) {
        std::vector<int16_t> storage(c.size, -1);
        CircularShortBuffer ring;
        ASSERT_TRUE(circularShort_init(&ring, storage.data(), c.size, "RX3")) << c.why;
        LogCapture log;
        int16_t next = 1;
        for (uint32_t i = 0; i < c.writes / 2; ++i) {
            circularShort_write(&ring, next++);
        }
        for (uint32_t i = 0; i < c.readsBetween; ++i) {
            circularShort_read(&ring);
        }
        for (uint32_t i = c.writes / 2; i < c.writes; ++i) {
            circularShort_write(&ring, next++);
        }
        EXPECT_EQ(c.expectedCount, circularShort_count(&ring)) << c.why;
        // The count must match exactly, so a message repeated for one dropped sample fails as
        // surely as one left out. The text differs from the float ring's in the type word and the
        // name.
        EXPECT_EQ(c.expectedOverwrites,
                  log.count("Overwrite! in Circular Short Buffer - Name RX3\n"))
            << c.why;
        // The table stores the first sample as a float for both tests; the values are small whole
        // numbers, so the cast loses nothing.
        int16_t expected = static_cast<int16_t>(c.expectedFirst);
        while (!circularShort_isEmpty(&ring)) {
            EXPECT_EQ(expected++, circularShort_read(&ring)) << c.why;
        }
        EXPECT_EQ(next, expected) << c.why;
    }
}

TEST(CircularFloat, OverwriteMessageGivesSizeAndNewIndexes) {
    float storage[4];
    CircularFloatBuffer ring;
    ASSERT_TRUE(circularFloat_init(&ring, storage, 4, "TX4"));
    LogCapture log;
    // Three writes fill slots 0 to 2 and leave end at 3. The fourth fills slot 3, and end wraps
    // onto start, which would read as empty, so start has to move to 1.
    for (int i = 0; i < 4; ++i) {
        circularFloat_write(&ring, 1.0f);
    }
    // After the fourth write end wrapped to 0 and start moved on to 1.
    EXPECT_NE(
        std::string::npos,
        log.text().find("Overwrite! in Circular Float Buffer - Name TX4\nSize 4 Start 1 End 0\n "))
        << log.text();
}

// Every slot is preset to 7 so that a read which ignores emptiness shows up as 7 instead of 0.
TEST(CircularFloat, ReadingMoreThanHeldGivesSilenceAndKeepsTheRingEmpty) {
    float storage[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    CircularFloatBuffer ring;
    ASSERT_TRUE(circularFloat_init(&ring, storage, 4, "TX1"));
    circularFloat_write(&ring, 1.0f);
    EXPECT_EQ(1.0f, circularFloat_read(&ring));
    // Stale slot contents must not come back, and the count must not jump to size - 1.
    EXPECT_EQ(0.0f, circularFloat_read(&ring));
    // If the empty read had moved start beyond end, the wrapped distance would be 3 here, and
    // later reads would replay old slots.
    EXPECT_EQ(0u, circularFloat_count(&ring));
    circularFloat_write(&ring, 2.0f);
    EXPECT_EQ(1u, circularFloat_count(&ring));
    EXPECT_EQ(2.0f, circularFloat_read(&ring));

    // The short ring is read before its first write, so the empty check has to work from the state
    // init leaves, too.
    int16_t shorts[4] = {7, 7, 7, 7};
    CircularShortBuffer shortRing;
    ASSERT_TRUE(circularShort_init(&shortRing, shorts, 4, "RX3"));
    EXPECT_EQ(0, circularShort_read(&shortRing));
    EXPECT_EQ(0u, circularShort_count(&shortRing));
}

// Three samples fill a size 4 ring without an overwrite, so the values stay in slots 0 to 2 and
// can be checked there after the clear.
TEST(CircularFloat, ClearOnAFullRingEmptiesItWithoutTouchingTheData) {
    float storage[4];
    CircularFloatBuffer ring;
    ASSERT_TRUE(circularFloat_init(&ring, storage, 4, "RX4"));
    for (int i = 1; i <= 3; ++i) {
        circularFloat_write(&ring, static_cast<float>(i));
    }
    circularFloat_clear(&ring);
    EXPECT_EQ(0u, circularFloat_count(&ring));
    EXPECT_TRUE(circularFloat_isEmpty(&ring));
    EXPECT_EQ(0u, ring.start);
    EXPECT_EQ(0u, ring.end);
    EXPECT_EQ(1.0f, storage[0]);
    EXPECT_EQ(3.0f, storage[2]);
}

TEST(CircularBuffers, InitRefusesWhatCannotHoldASample) {
    float storage[4];
    // The same ring goes through three refused inits and is then initialised properly, so a
    // refusal must not prevent a later success.
    CircularFloatBuffer ring;
    EXPECT_FALSE(circularFloat_init(&ring, storage, 1, "X")) << "size 1 holds nothing";
    EXPECT_FALSE(circularFloat_init(&ring, storage, 0, "X")) << "size 0 would divide by zero";
    EXPECT_FALSE(circularFloat_init(&ring, nullptr, 4, "X")) << "no storage";
    // A refused ring stays harmless.
    circularFloat_write(&ring, 1.0f);
    EXPECT_EQ(0u, circularFloat_count(&ring));
    EXPECT_EQ(0.0f, circularFloat_read(&ring));

    ASSERT_TRUE(circularFloat_init(&ring, storage, 4, "LONGNAME"));
    // A long name is cut, not refused: init still returns true, and the string comparison also
    // needs a terminator right after the third character.
    EXPECT_STREQ("LON", ring.name) << "names keep three characters";
}

} // namespace
