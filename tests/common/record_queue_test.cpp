// The record queue: order kept, bounded, the newest dropped and counted, drop notes in front of
// the next record that fits and at most one per interval, records that wrap around the storage.
#include "waveform/common/record_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MS = 1000000;

struct Push {
    uint8_t tag;
    std::string text;
    uint64_t atMs;
    RecordPushResult expected;
};

// What pops out, in order: "tag:text" for records, "note:dropped/total" for notes.
struct Case {
    size_t capacity;
    std::vector<Push> pushes;
    std::vector<std::string> expected;
    uint64_t droppedTotal;
    const char *why;
};

std::string popAll(RecordQueue *queue) {
    std::string out;
    uint8_t tag = 0;
    uint8_t buffer[256];
    for (long n; (n = recordQueue_pop(queue, &tag, buffer, sizeof buffer)) >= 0;) {
        if (!out.empty())
            out += ",";
        if (tag == RECORD_TAG_DROP_NOTE) {
            RecordDropNote note{};
            EXPECT_TRUE(recordQueue_readNote(buffer, static_cast<size_t>(n), &note));
            out += "note:" + std::to_string(note.dropped) + "/" + std::to_string(note.total);
        } else {
            out += std::to_string(tag) + ":" +
                   std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
        }
    }
    return out;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

// Each record takes 5 header bytes; a note takes 5 + 16.
TEST(RecordQueue, KeepsOrderDropsNewestAndNotesHowMany) {
    const RecordPushResult Q = RECORD_QUEUED;
    const RecordPushResult D = RECORD_DROPPED;
    // clang-format off
    const Case cases[] = {
        {64, {{1, "abc", 0, Q}, {2, "defg", 0, Q}, {1, "", 0, Q}},
         {"1:abc", "2:defg", "1:"}, 0, "records come out in order with their tags, empty ones too"},
        {20, {{1, "0123456789", 0, Q}, {1, "xy", 0, D}, {1, "z", 0, D}},
         {"1:0123456789"}, 2, "a full queue drops the newest, keeps what it holds"},
        {15, {{1, "0123456789", 0, Q}}, {"1:0123456789"}, 0, "a record that fills it exactly fits"},
        {14, {{1, "0123456789", 0, D}}, {}, 1, "one byte short: dropped"},
        {48, {{1, "0123456789012345678901234567890123456789", 0, Q}, {1, "late", 5, D},
              {1, "later", 6, D}},
         {"1:0123456789012345678901234567890123456789"}, 2, "drops while full are only counted"},
        {200, {{1, "a", 0, Q}}, {"1:a"}, 0, "no drop, no note"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<uint8_t> storage(c.capacity);
        RecordQueue queue;
        recordQueue_init(&queue, storage.data(), storage.size(), 1000 * MS);
        for (const Push &p : c.pushes)
            EXPECT_EQ(recordQueue_push(&queue, p.tag, p.text.data(), p.text.size(), p.atMs * MS),
                      p.expected)
                << c.why << ": " << p.text;
        EXPECT_EQ(queue.droppedTotal, c.droppedTotal) << c.why;
        EXPECT_EQ(popAll(&queue), joined(c.expected)) << c.why;
    }
}

// After drops, room again: the next push that fits with a note carries it; notes are at most one
// per second and the unnoted drops wait for the next one.
TEST(RecordQueue, DropNotesStandWhereRecordsWentMissing) {
    struct Step {
        bool pop;         // pop everything first (and expect `popped`)
        std::string text; // else push this at atMs
        uint64_t atMs;
        std::string popped;
    };
    struct NoteCase {
        size_t capacity;
        std::vector<Step> steps;
        const char *why;
    };
    const std::string big(55, 'b'); // 60 of the 64 bytes
    // clang-format off
    const NoteCase cases[] = {
        {64, {{false, big, 0, ""}, {false, "x", 1, ""}, {false, "y", 2, ""},
              {true, "", 0, "1:" + big}, {false, "z", 3, ""}, {true, "", 0, "note:2/2,1:z"}},
         "two drops, then the note in front of the next record"},
        {64, {{false, big, 0, ""}, {false, "x", 1, ""}, {true, "", 0, "1:" + big},
              {false, "z", 2, ""}, {false, big, 3, ""}, {false, "w", 500, ""},
              {true, "", 0, "note:1/1,1:z,1:w"}, {false, "v", 600, ""},
              {true, "", 0, "1:v"}, {false, "u", 1002, ""}, {true, "", 0, "note:1/2,1:u"}},
         "a second note waits a second after the first; the drop in between is not lost"},
        {30, {{false, "01234567890123456789", 0, ""}, {false, "x", 1, ""},
              {true, "", 0, "1:01234567890123456789"}, {false, "0123456789", 2, ""},
              {true, "", 0, "1:0123456789"}, {false, "s", 3, ""}, {true, "", 0, "note:1/1,1:s"}},
         "no room for the note: the record goes in alone and the note follows later"},
    };
    // clang-format on
    for (const NoteCase &c : cases) {
        std::vector<uint8_t> storage(c.capacity);
        RecordQueue queue;
        recordQueue_init(&queue, storage.data(), storage.size(), 1000 * MS);
        for (const Step &s : c.steps) {
            if (s.pop)
                EXPECT_EQ(popAll(&queue), s.popped) << c.why;
            else
                recordQueue_push(&queue, 1, s.text.data(), s.text.size(), s.atMs * MS);
        }
    }
}

// Records that wrap around the end of the storage come out whole, many times round.
TEST(RecordQueue, RecordsWrapAroundTheStorage) {
    std::vector<uint8_t> storage(37);
    RecordQueue queue;
    recordQueue_init(&queue, storage.data(), storage.size(), MS);
    for (int i = 0; i < 200; ++i) {
        const std::string a = "rec" + std::to_string(i);
        const std::string b =
            std::string(static_cast<size_t>(i % 9), static_cast<char>('a' + i % 26));
        ASSERT_EQ(recordQueue_push(&queue, 3, a.data(), a.size(), 0), RECORD_QUEUED) << i;
        ASSERT_EQ(recordQueue_push(&queue, 4, b.data(), b.size(), 0), RECORD_QUEUED) << i;
        EXPECT_EQ(popAll(&queue), "3:" + a + ",4:" + b) << i;
        EXPECT_EQ(queue.used, 0u) << i;
    }
}

// A pop into a smaller buffer returns the full length and consumes the whole record.
TEST(RecordQueue, ShortPopBufferConsumesTheRecord) {
    std::vector<uint8_t> storage(64);
    RecordQueue queue;
    recordQueue_init(&queue, storage.data(), storage.size(), MS);
    recordQueue_push(&queue, 1, "abcdef", 6, 0);
    recordQueue_push(&queue, 2, "gh", 2, 0);
    uint8_t tag = 0;
    uint8_t out[3] = {};
    EXPECT_EQ(recordQueue_pop(&queue, &tag, out, sizeof out), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "abc");
    EXPECT_EQ(recordQueue_pop(&queue, &tag, out, sizeof out), 2);
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(recordQueue_pop(&queue, &tag, out, sizeof out), -1);
}

} // namespace

namespace {

// A queue whose drops are taken by the pushing side: no note goes into the queue; takeDrops hands
// them over once, at most one note a second, and the drops in between wait for the next one.
TEST(RecordQueue, TakenDropsStayOutOfTheQueue) {
    struct Step {
        const char *push; // nullptr: take at atMs
        uint64_t atMs;
        bool taken;       // for a take: a note came out
        uint64_t dropped; // ... with these counts
        uint64_t total;
    };
    // clang-format off
    const Step steps[] = {
        {nullptr, 0, false, 0, 0},        // nothing dropped yet
        {"0123456789012345678901234", 1, false, 0, 0}, // fills the 30 bytes
        {"x", 2, false, 0, 0},            // dropped
        {"y", 3, false, 0, 0},            // dropped
        {nullptr, 4, true, 2, 2},         // the first note comes at once
        {"z", 5, false, 0, 0},            // dropped
        {nullptr, 500, false, 0, 0},      // too soon after the first
        {nullptr, 1004, true, 1, 3},      // a second later
        {nullptr, 3000, false, 0, 0},     // nothing new
    };
    // clang-format on
    std::vector<uint8_t> storage(30);
    RecordQueue queue;
    recordQueue_init(&queue, storage.data(), storage.size(), RECORD_NOTES_TAKEN);
    for (const Step &s : steps) {
        if (s.push) {
            recordQueue_push(&queue, 1, s.push, strlen(s.push), s.atMs * MS);
            continue;
        }
        RecordDropNote note{};
        EXPECT_EQ(recordQueue_takeDrops(&queue, s.atMs * MS, &note), s.taken) << "at " << s.atMs;
        if (s.taken) {
            EXPECT_EQ(note.dropped, s.dropped) << "at " << s.atMs;
            EXPECT_EQ(note.total, s.total) << "at " << s.atMs;
        }
    }
    EXPECT_EQ(popAll(&queue), "1:0123456789012345678901234") << "no note went into the queue";
}

} // namespace
