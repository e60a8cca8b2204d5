// logPrintf through a test sink (whole texts, never interleaved, long texts whole, formats) and
// the allocation helpers (zeroed memory, the NULL-free message, the one-shot failure hook).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waveform/common/alloc.h"
#include "waveform/common/log.h"
#include "waveform/platform/thread.h"

namespace {

// Collects what logPrintf hands to the sink; flags a second writer inside the sink at once.
struct Capture {
    std::vector<std::string> pieces;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

void captureSink(const char *text, size_t length, void *context) {
    Capture *capture = static_cast<Capture *>(context);
    // fetch_add returns the count before the increment, so a non-zero result means another call
    // has entered and not yet left.
    if (capture->inside.fetch_add(1) != 0)
        capture->overlapped = true;
    // The length bounds the copy, so text needs no terminator here. pieces has no lock and relies
    // on logPrintf making one sink call at a time.
    capture->pieces.emplace_back(text, length);
    capture->inside.fetch_sub(1);
}

class LogTest : public testing::Test {
  protected:
    void SetUp() override { log_setSink(captureSink, &capture); }
    // Runs before the fixture's members are destroyed, so the pointer to capture is replaced while
    // capture still exists.
    void TearDown() override { log_setSink(nullptr, nullptr); }
    // Joins the pieces, so a test that compares the result does not depend on how many sink calls
    // delivered the text.
    std::string all() const {
        std::string text;
        for (const std::string &piece : capture.pieces)
            text += piece;
        return text;
    }
    Capture capture;
};

struct Writer {
    char letter;
    int lines;
};

void writeLines(void *raw) {
    const Writer *writer = static_cast<const Writer *>(raw);
    std::string line(200, writer->letter);
    // Each text is 200 letters, one letter, 200 letters and a line break: 402 characters, of which
    // the first 401 are the same.
    for (int i = 0; i < writer->lines; ++i)
        logPrintf("%s%c%s\n", line.c_str(), writer->letter, line.c_str());
}

TEST_F(LogTest, ConcurrentCallsNeverInterleave) {
    const int threads = 6;
    const int lines = 300;
    Writer writers[threads];
    PlatThread *handles[threads];
    for (int t = 0; t < threads; ++t) {
        writers[t] = {static_cast<char>('A' + t), lines};
        handles[t] = plat_threadStart(writeLines, &writers[t]);
        ASSERT_NE(handles[t], nullptr);
    }
    for (PlatThread *&handle : handles)
        plat_threadJoin(&handle);
    EXPECT_FALSE(capture.overlapped.load()) << "two calls were inside the sink at once";
    ASSERT_EQ(capture.pieces.size(), static_cast<size_t>(threads * lines));
    int perLetter[threads] = {};
    for (const std::string &piece : capture.pieces) {
        ASSERT_EQ(piece.size(), 402u);
        ASSERT_EQ(piece.back(), '\n');
        char letter = piece[0];
        // 401 is the index of the line break, so the 401 characters before it all match the first
        // one; another thread's letter would be found earlier.
        ASSERT_EQ(piece.find_first_not_of(letter), 401u) << "mixed text: " << piece;
        // These bounds keep the index into perLetter within 0 to 5.
        ASSERT_GE(letter, 'A');
        ASSERT_LT(letter, 'A' + threads);
        ++perLetter[letter - 'A'];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(perLetter[t], lines) << "thread " << t;
}

TEST_F(LogTest, TextOfAnyLengthIsWrittenWholeInOnePiece) {
    const size_t lengths[] = {0, 1, 1022, 1023, 1024, 1025, 5000, 70000};
    for (size_t length : lengths) {
        capture.pieces.clear();
        std::string text(length, 'x');
        // Marks every 97th position with a varying letter, so lost or repeated stretches show up:
        // index 0 gets 'a', index 97 gets 't' because 97 % 26 is 19.
        for (size_t i = 0; i < length; i += 97)
            text[i] = static_cast<char>('a' + i % 26);
        int n = logPrintf("%s", text.c_str());
        EXPECT_EQ(n, static_cast<int>(length)) << "length " << length;
        // For empty text only the return value 0 is checked; whether the sink gets called is left
        // open.
        if (length == 0)
            continue;
        ASSERT_EQ(capture.pieces.size(), 1u) << "length " << length;
        EXPECT_TRUE(capture.pieces[0] == text) << "length " << length;
    }
}

TEST_F(LogTest, FormatsLikePrintfOnEveryPlatform) {
    size_t size = 123456;
    long long big = -9000000000LL;
    unsigned long long huge = 18446744073709551615ull;
    uint64_t ns = 1234567890123ull;
    // The cast on ns matches %llu where uint64_t is a different type such as unsigned long. %5.2f
    // pads 3.14 to five characters, %-3d pads 7 on the right, and %02x gives 0a.
    logPrintf("%zu|%lld|%llu|%llu|%5.2f|%-3d|%02x|%s|%c", size, big, huge,
              static_cast<unsigned long long>(ns), 3.14159, 7, 0xA, "str", 'q');
    EXPECT_EQ(all(), "123456|-9000000000|18446744073709551615|1234567890123| 3.14|7  |0a|str|q");
}

TEST_F(LogTest, FreeingNullPrintsTheMessageInRed) {
    utils_free(nullptr);
    // The colour ends before the line break, so the next line starts clean for the client.
    EXPECT_EQ(all(), "\x1b[91mUtils: attempt to free a NULL pointer\x1b[m\n");
}

TEST(Alloc, MemoryIsZeroed) {
    const size_t sizes[] = {0, 1, 3, 64, 4096, 1 << 20};
    for (size_t size : sizes) {
        // Dirty a block of the same size first, so reused memory would show.
        unsigned char *dirty = static_cast<unsigned char *>(utils_alloc(size ? size : 1));
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xA5, size ? size : 1);
        utils_free(dirty);
        unsigned char *block = static_cast<unsigned char *>(utils_alloc(size));
        ASSERT_NE(block, nullptr) << "size " << size;
        size_t nonzero = 0;
        // Size 0 must still give a non-null block, and its first byte is read here, so utils_alloc
        // has to provide at least one zeroed byte.
        for (size_t i = 0; i < (size ? size : 1); ++i)
            nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "size " << size;
        utils_free(block);
    }
}

TEST(Alloc, FailureHookFailsExactlyOneAllocation) {
    struct Case {
        unsigned count;
        int failingCall; // 1-based among the next 6 calls; 0 for none
        const char *why;
    };
    const Case cases[] = {
        {1, 1, "the very next call"},
        {3, 3, "the third call"},
        {6, 6, "the sixth call"},
        {0, 0, "0 disarms"},
    };
    for (const Case &c : cases) {
        utils_failAllocationAfter(c.count);
        // With count 3, calls 1 and 2 succeed, call 3 returns null and calls 4 to 6 succeed again,
        // which shows that the hook is spent after one failure.
        for (int call = 1; call <= 6; ++call) {
            void *p = utils_alloc(16);
            if (call == c.failingCall) {
                EXPECT_EQ(p, nullptr) << c.why << ", call " << call;
            } else {
                EXPECT_NE(p, nullptr) << c.why << ", call " << call;
                utils_free(p);
            }
        }
    }
    utils_failAllocationAfter(2);
    utils_failAllocationAfter(0);
    void *p = utils_alloc(16);
    EXPECT_NE(p, nullptr) << "disarming after arming";
    utils_free(p);
}

} // namespace
