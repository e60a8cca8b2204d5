// Line framing: delimiters, control bytes at a line start, split reads, oversized frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "waveform/common/alloc.h"
#include "waveform/radio_link/traffic_cop_framing.h"

namespace {

// A byte source that hands out scripted reads, then reports an orderly close. A read of the text
// "<retry>" reports an interrupted read, "<fail>" a broken connection.
struct Script {
    // Each entry answers one read call, which lets a test choose exactly where the stream is
    // split.
    std::vector<std::string> reads;
    size_t next = 0;
    size_t readCalls = 0;
};

// Stands in for the socket. Every call counts, including retries and the close, so a test can show
// that no read took place. Once the script is used up, each further call reports the close again.
long scriptedRead(void *context, uint8_t *buffer, size_t capacity) {
    Script *script = static_cast<Script *>(context);
    script->readCalls++;
    if (script->next == script->reads.size())
        return LINE_READ_CLOSED;
    const std::string &piece = script->reads[script->next++];
    if (piece == "<retry>")
        return LINE_READ_RETRY;
    if (piece == "<fail>")
        return LINE_READ_FAILED;
    // A piece is handed over whole, so a scripted read must not be longer than the space the
    // accumulator offers.
    EXPECT_LE(piece.size(), capacity);
    memcpy(buffer, piece.data(), piece.size());
    return static_cast<long>(piece.size());
}

// Every result until the connection closes: lines as "L:<text>", else "TERMINATE", "CLOSED",
// "NO_MEMORY".
std::vector<std::string> runAll(const std::vector<std::string> &reads) {
    // Drives a fresh accumulator through one script. Only a closed connection ends the loop: after
    // TERMINATE or NO_MEMORY it asks again, which shows whether the accumulator can carry on.
    Script script;
    script.reads = reads;
    LineAccumulator accumulator;
    EXPECT_TRUE(lineAccumulator_init(&accumulator));
    const LineSource source = {scriptedRead, &script, nullptr};
    std::vector<std::string> results;
    // The bound keeps a framing fault that never reports the close from hanging the test.
    for (int guard = 0; guard < 100; guard++) {
        char *line = nullptr;
        ServiceResult result = lineAccumulator_next(&accumulator, &source, &line);
        if (result == RESULT_OK) {
            results.push_back("L:" + std::string(line));
            // A returned line belongs to the caller and is released with utils_free.
            utils_free(line);
        } else if (result == RESULT_TERMINATE) {
            results.push_back("TERMINATE");
        } else if (result == RESULT_NO_MEMORY) {
            results.push_back("NO_MEMORY");
        } else {
            EXPECT_EQ(result, RESULT_CONNECTION_CLOSED);
            results.push_back("CLOSED");
            break;
        }
    }
    lineAccumulator_free(&accumulator);
    return results;
}

// Builds text from numeric values, so a case can contain bytes such as 0xFF or 0x04 without
// escapes that would run into the letters after them.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

struct FramingCase {
    std::vector<std::string> reads;
    std::vector<std::string> expected;
    const char *why;
};

// Position decides what a byte means. At a line start 0x03, 0x04 and 0x1A terminate, and 0xFF
// takes the two bytes after it away, whatever they are: in FF 04 0A V1 neither the 04 nor the 0A
// has an effect. Inside a line all of these are plain data. A termination uses up its own byte
// only, so the V1 behind it still arrives.
TEST(LineFraming, CutsLinesAsTheRadioSendsThem) {
    // Built by length, because a literal "\0" would convert to an empty string and the NUL cases
    // would lose their delimiter.
    const std::string nul(1, '\0');
    // clang-format off
    const FramingCase cases[] = {
        {{"V1.2.3.4\n"},                     {"L:V1.2.3.4", "CLOSED"},        "line feed"},
        {{"V1\r\nH2\r\n"},                   {"L:V1", "L:H2", "CLOSED"},      "CR LF gives one line each"},
        {{"V1\rH2\r"},                       {"L:V1", "L:H2", "CLOSED"},      "carriage return"},
        {{"V1" + nul + "H2" + nul},          {"L:V1", "L:H2", "CLOSED"},      "NUL"},
        {{"\n\n\r\n" + nul + "M x\n\n"},     {"L:M x", "CLOSED"},             "empty lines produce nothing"},
        {{"S1|sli", "ce 0 tx=1\n"},          {"L:S1|slice 0 tx=1", "CLOSED"}, "a line split over two reads"},
        {{"V1\nH2"},                         {"L:V1", "CLOSED"},              "a last line without end is not a line"},
        {{"<retry>", "V1\n"},                {"L:V1", "CLOSED"},              "an interrupted read is retried"},
        {{"V1\n", "<fail>", "H2\n"},         {"L:V1", "CLOSED"},              "a failed read closes"},
        {{bytes({4}) + "V1\n"},              {"TERMINATE", "L:V1", "CLOSED"}, "0x04 at a line start"},
        {{bytes({3})},                       {"TERMINATE", "CLOSED"},         "0x03 at a line start"},
        {{"\r\n" + bytes({0x1A})},           {"TERMINATE", "CLOSED"},         "0x1A after a line end"},
        {{"M a" + bytes({4, 3, 0x1A}) + "b\n"}, {"L:M a" + bytes({4, 3, 0x1A}) + "b", "CLOSED"}, "control bytes inside a line"},
        {{bytes({0xFF, 0xFB, 0x01}) + "V1\n"}, {"L:V1", "CLOSED"},            "telnet sequence discarded"},
        {{bytes({0xFF}), bytes({0xFB}), bytes({0x01}) + "V1\n"}, {"L:V1", "CLOSED"}, "0xFF sequence split over three reads"},
        {{bytes({0xFF, 0xFB}), bytes({0x01}) + "V1\n"}, {"L:V1", "CLOSED"},   "0xFF sequence split over two reads"},
        {{bytes({0xFF, 0x04, 0x0A}) + "V1\n"}, {"L:V1", "CLOSED"},            "a sequence's own bytes are not delimiters or terminations"},
        {{bytes({0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x03, 0x04})}, {"TERMINATE", "CLOSED"}, "two sequences, then a termination"},
        {{"M " + bytes({0xFF}) + "x\n"},     {"L:M " + bytes({0xFF}) + "x", "CLOSED"}, "0xFF inside a line is data"},
    };
    // clang-format on
    for (const FramingCase &c : cases)
        EXPECT_EQ(runAll(c.reads), c.expected) << c.why;
}

// The limit of 8192 bytes includes the line end and applies to what is waiting, not to the total
// received. In the second case 1001 + 7192 + 1 = 8194 bytes pass through, which works because the
// first line's 1001 bytes are released. In the third, 7000 + 2048 = 9048 would not fit, so the
// connection closes with a different message from that of a full buffer.
TEST(LineFraming, OversizedFramesCloseTheConnection) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> expected;
        const char *message;
        const char *why;
    };
    const std::string full(LINE_READ_SIZE, 'a');
    const std::string cfull(LINE_READ_SIZE, 'c');
    // One M and 8190 b make 8191 characters, the longest line that leaves room for its line feed.
    const std::string line8191 = std::string("M") + std::string(8190, 'b');
    // clang-format off
    const Case cases[] = {
        {{full, full, full, full, "\n"}, {"CLOSED"},
         "Traffic Cop: rejecting oversized or malformed API frame\n", "8192 bytes without a line end"},
        {{std::string(1000, 'c') + "\n" + std::string(1047, 'c'), cfull, cfull, cfull, "c\n"},
         {"L:" + std::string(1000, 'c'), "L:" + std::string(1047 + 3 * LINE_READ_SIZE + 1, 'c'), "CLOSED"},
         "", "the bytes of a consumed line make room again"},
        {{std::string(2000, 'd'), std::string(2000, 'd'), std::string(2000, 'd'),
          std::string(1000, 'd'), full}, {"CLOSED"},
         "Traffic Cop: incoming API frame exceeds 8192 bytes\n", "7000 bytes, then a 2048-byte read"},
        {{line8191.substr(0, 2048), line8191.substr(2048, 2048), line8191.substr(4096, 2048),
          line8191.substr(6144) + "\n"}, {"L:" + line8191, "CLOSED"},
         "", "8191 bytes and the line end fit exactly"},
    };
    // clang-format on
    for (const Case &c : cases) {
        startTranscript();
        EXPECT_EQ(runAll(c.reads), c.expected) << c.why;
        // The whole log is compared, so an empty message means that the case must log nothing. It
        // is read before capture stops and starts afresh for each case.
        EXPECT_EQ(transcriptText(), c.message) << c.why;
        stopTranscript();
    }
}

// The single read delivers V1 and the beginning of H2. With only an unfinished line left, the next
// call would have to read again, and this is where the stop flag must step in.
TEST(LineFraming, StopFlagEndsBeforeTheNextRead) {
    Script script;
    script.reads = {"V1\nH2"};
    std::atomic<int> stop{0};
    LineAccumulator accumulator;
    ASSERT_TRUE(lineAccumulator_init(&accumulator));
    const LineSource source = {scriptedRead, &script, &stop};
    char *line = nullptr;
    ASSERT_EQ(lineAccumulator_next(&accumulator, &source, &line), RESULT_OK);
    EXPECT_STREQ(line, "V1");
    utils_free(line);
    stop.store(1);
    EXPECT_EQ(lineAccumulator_next(&accumulator, &source, &line), RESULT_TERMINATE);
    // The pointer still held the freed V1 before the call, so a null here shows that the call
    // itself clears it.
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(script.readCalls, 1u) << "no read after the stop";
    lineAccumulator_free(&accumulator);
}

TEST(LineFraming, ALineThatCannotBeCopiedIsLostAndTheNextOneComes) {
    Script script;
    script.reads = {"V1\nH2\n"};
    LineAccumulator accumulator;
    ASSERT_TRUE(lineAccumulator_init(&accumulator));
    const LineSource source = {scriptedRead, &script, nullptr};
    char *line = nullptr;
    // Armed after the accumulator is set up, so that the allocation that fails is the copy of V1.
    // The 0 afterwards switches the failure off again.
    utils_failAllocationAfter(1);
    EXPECT_EQ(lineAccumulator_next(&accumulator, &source, &line), RESULT_NO_MEMORY);
    utils_failAllocationAfter(0);
    // Both lines came in one read. H2 comes next, which shows that V1 was consumed although its
    // copy failed; it is not offered a second time.
    ASSERT_EQ(lineAccumulator_next(&accumulator, &source, &line), RESULT_OK);
    EXPECT_STREQ(line, "H2");
    utils_free(line);
    lineAccumulator_free(&accumulator);
}

// The number must start at the first character, use digits only and end directly at a bar. The
// largest value taken is 4294967295, and one more is refused instead of wrapping to 0. The rest
// begins after the first bar, so 17|0| leaves 0|.
TEST(FrameNumber, DecimalThenBar) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t number;
        const char *rest;
    };
    // clang-format off
    const Case cases[] = {
        {"17|0|", true, 17, "0|"},
        {"0|x", true, 0, "x"},
        {"4294967295|", true, 4294967295u, ""},
        {"007|a", true, 7, "a"},           // decimal: leading zeros are not octal
        {"4294967296|", false, 0, ""},     // 33 bits
        {"99999999999999999999|", false, 0, ""},
        {"17", false, 0, ""},              // ends after the number
        {"|0", false, 0, ""},              // no digits
        {"-1|0", false, 0, ""},
        {"+1|0", false, 0, ""},
        {" 1|0", false, 0, ""},
        {"0x1|0", false, 0, ""},
        {"1 |0", false, 0, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        uint32_t number = 12345;
        const char *rest = nullptr;
        EXPECT_EQ(tc_parseFrameNumber(c.text, &number, &rest), c.ok) << c.text;
        // After a refusal only the return value is checked; the test makes no demand on the two
        // outputs.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
    }
}

} // namespace
