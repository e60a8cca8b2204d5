// Station lines of the receive pipeline: the header and message lines for the client, the
// console's line at the end of an over, how texts from the air are quoted or masked, and that each
// line comes once per over while the radio gets exactly the reports it got before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fakes.h"
#include "waveform/engine/engine.h"
#include "waveform/engine/rx_station.h"

namespace {

using namespace engine_test;

// 39 header bytes from their fields (each padded with blanks, or taken as given when full).
std::vector<uint8_t> header(const std::string &flags3, const std::string &rpt2,
                            const std::string &rpt1, const std::string &urcall,
                            const std::string &mycall, const std::string &suffix) {
    std::vector<uint8_t> h;
    const auto put = [&h](const std::string &field, size_t length) {
        for (size_t i = 0; i < length; ++i)
            h.push_back(i < field.size() ? static_cast<uint8_t>(field[i]) : ' ');
    };
    put(flags3, 3);
    put(rpt2, 8);
    put(rpt1, 8);
    put(urcall, 8);
    put(mycall, 8);
    put(suffix, 4);
    return h;
}

const std::string NO_FLAGS("\0\0\0", 3);

TEST(RxStationLines, HeaderLine) {
    // clang-format off
    const struct {
        std::vector<uint8_t> header;
        bool slowData;
        const char *line;
        const char *why;
    } cases[] = {
        {header(NO_FLAGS, "F1ZIL  G", "F1ZIL  B", "CQCQCQ", "F1NSR", "ID51"), false,
         "CORVANE_DSTAR_DIAG event=rx_header source=rf mycall=\"F1NSR\" suffix=\"ID51\" "
         "urcall=\"CQCQCQ\" rpt1=\"F1ZIL  B\" rpt2=\"F1ZIL  G\" flags=0x000000\n",
         "a repeater over: inner blanks kept, trailing ones dropped"},
        {header("\x40\x01\x7F", "DIRECT", "DIRECT", "CQCQCQ", "N0CALL", ""), true,
         "CORVANE_DSTAR_DIAG event=rx_header source=slow_data mycall=\"N0CALL\" suffix=\"\" "
         "urcall=\"CQCQCQ\" rpt1=\"DIRECT\" rpt2=\"DIRECT\" flags=0x40017F\n",
         "from slow data, no suffix, the flag bytes in order"},
        {header(NO_FLAGS, "DIRECT", "DIRECT", "CQ\"CQ\\", "N0\x1b[2J", "\x07\x80\xff\n"), false,
         "CORVANE_DSTAR_DIAG event=rx_header source=rf mycall=\"N0\\x1B[2J\" "
         "suffix=\"\\x07\\x80\\xFF\\x0A\" urcall=\"CQ\\x22CQ\\x5C\" rpt1=\"DIRECT\" "
         "rpt2=\"DIRECT\" flags=0x000000\n",
         "escape, bell, high bytes, line end, quote and backslash written as \\xNN"},
        {header(NO_FLAGS, "", "", "", std::string("AB\0CD", 5), std::string("\0\0\0\0", 4)), false,
         "CORVANE_DSTAR_DIAG event=rx_header source=rf mycall=\"AB\\x00CD\" suffix=\"\" "
         "urcall=\"\" rpt1=\"\" rpt2=\"\" flags=0x000000\n",
         "an inner NUL shown, trailing NULs and blank fields empty"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char line[512];
        ASSERT_EQ(c.header.size(), 39u) << c.why;
        EXPECT_EQ(rxStation_headerLine(c.header.data(), c.slowData, line, sizeof line),
                  std::strlen(c.line))
            << c.why;
        EXPECT_STREQ(line, c.line) << c.why;
    }
    char small[40];
    const auto h = header(NO_FLAGS, "DIRECT", "DIRECT", "CQCQCQ", "N0CALL", "");
    EXPECT_EQ(rxStation_headerLine(h.data(), false, small, sizeof small), 0u) << "does not fit";
    EXPECT_EQ(rxStation_headerLine(nullptr, false, small, sizeof small), 0u) << "no header";
}

TEST(RxStationLines, MessageLine) {
    // clang-format off
    const struct {
        const char *text20;
        const char *how;
        const char *line;
        const char *why;
    } cases[] = {
        {"YANNICK ST RAPHAEL  ", "clean",
         "CORVANE_DSTAR_DIAG event=rx_message confirmed=clean text=\"YANNICK ST RAPHAEL\"\n",
         "trailing blanks dropped"},
        {"  indented  message ", "majority",
         "CORVANE_DSTAR_DIAG event=rx_message confirmed=majority text=\"  indented  message\"\n",
         "leading and inner blanks kept"},
        {"\x1b]0;title\x07\r\n\"q\\ \x7f\xe9" "ab", "unchecked",
         "CORVANE_DSTAR_DIAG event=rx_message confirmed=unchecked "
         "text=\"\\x1B]0;title\\x07\\x0D\\x0A\\x22q\\x5C \\x7F\\xE9ab\"\n",
         "a terminal title escape, line ends, quote, backslash, DEL and a high byte"},
        {"                    ", "repeated",
         "CORVANE_DSTAR_DIAG event=rx_message confirmed=repeated text=\"\"\n", "all blank"},
    };
    // clang-format on
    for (const auto &c : cases) {
        ASSERT_EQ(std::strlen(c.text20), 20u) << c.why;
        char line[512];
        EXPECT_EQ(rxStation_messageLine(c.text20, c.how, line, sizeof line), std::strlen(c.line))
            << c.why;
        EXPECT_STREQ(line, c.line) << c.why;
    }
}

TEST(RxStationLines, ConsoleLine) {
    // clang-format off
    const struct {
        std::vector<uint8_t> header;
        const char *message20; // nullptr: none confirmed
        uint64_t durationMs;
        double ber;
        const char *line;
        const char *why;
    } cases[] = {
        {header(NO_FLAGS, "F1ZIL  G", "F1ZIL  B", "CQCQCQ", "F1NSR", "ID51"),
         "YANNICK ST RAPHAEL  ", 6978, 0.0637,
         "\x1b[95mHeard F1NSR/ID51 via F1ZIL  B, \"YANNICK ST RAPHAEL\", 7.0 s, "
         "BER about 6.4 %\x1b[m\n", "through a repeater"},
        {header(NO_FLAGS, "DIRECT", "DIRECT", "CQCQCQ", "N0CALL", ""), nullptr, 1260, 0.0,
         "\x1b[95mHeard N0CALL direct, no message, 1.3 s, BER about 0.0 %\x1b[m\n",
         "direct, no suffix, no message"},
        {header(NO_FLAGS, "", "", "", "", ""), nullptr, 0, 0.5,
         "\x1b[95mHeard - direct, no message, 0.0 s, BER about 50.0 %\x1b[m\n",
         "an empty header"},
        {header(NO_FLAGS, "DIRECT", "RPT\x1b[1A", "CQCQCQ", "N0\x1b[2J", "\r\n\x07"),
         "\x1b[31mred\x1b[m\x9b" "2J\x07\x08   ", 20, 0.01,
         "\x1b[95mHeard N0?[2J/??? via RPT?[1A, \"?[31mred?[m?2J??\", 0.0 s, "
         "BER about 1.0 %\x1b[m\n",
         "escapes, line ends, bell, backspace and the 8-bit escape masked as '?'"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char line[512];
        EXPECT_EQ(rxStation_consoleLine(c.header.data(), c.message20, c.durationMs, c.ber, line,
                                        sizeof line),
                  std::strlen(c.line))
            << c.why;
        EXPECT_STREQ(line, c.line) << c.why;
    }
}

TEST(RxStationSeenMemory, EachHeaderAndMessageOncePerOver) {
    const auto a = header(NO_FLAGS, "DIRECT", "DIRECT", "CQCQCQ", "N0CALL", "");
    auto b = a;
    b[0] = 0x40; // only a flag differs: another header
    RxStationSeen seen;
    rxStation_reset(&seen);
    // clang-format off
    const struct { const uint8_t *header; bool printed; const char *why; } headers[] = {
        {a.data(), true,  "the first header"},
        {a.data(), false, "the same again (its slow-data copy)"},
        {b.data(), true,  "a different one"},
        {a.data(), false, "the first one once more"},
    };
    // clang-format on
    for (const auto &c : headers)
        EXPECT_EQ(rxStation_newHeader(&seen, c.header), c.printed) << c.why;
    // At most RX_STATION_HEADERS_KEPT distinct headers per over: a garbled stream cannot flood.
    for (uint8_t i = 0; i < 10; ++i) {
        auto other = a;
        other[34] = static_cast<uint8_t>('A' + i); // MYCALL's last character, a blank in a
        EXPECT_EQ(rxStation_newHeader(&seen, other.data()), i < RX_STATION_HEADERS_KEPT - 2) << +i;
    }
    // clang-format off
    const struct { const char *text20; bool printed; const char *why; } messages[] = {
        {"first message       ", true,  "the first message"},
        {"first message       ", false, "heard again"},
        {"second message      ", true,  "it changed"},
        {"first message       ", true,  "changed back: printed again"},
    };
    // clang-format on
    for (const auto &c : messages)
        EXPECT_EQ(rxStation_newMessage(&seen, c.text20), c.printed) << c.why;
    rxStation_reset(&seen);
    EXPECT_TRUE(rxStation_newHeader(&seen, a.data())) << "a new over";
    EXPECT_TRUE(rxStation_newMessage(&seen, "first message       ")) << "a new over";
}

class EngineRxStation : public ::testing::Test {
  protected:
    void TearDown() override { tearDownEngine(); }
};

// Overs through the engine: one header line per over (the slow-data copies add none), one message
// line per confirmed text, the console line only with the console, and the radio's reports
// exactly as without the lines.
TEST_F(EngineRxStation, LinesPerOver) {
    // clang-format off
    const struct {
        size_t frames;    // 42: one message superframe, 63: two (the second a header one too)
        bool weakMessage; // the first message superframe's slow data faint
        bool console;
        size_t overs;     // sent one after another
        size_t headerLines, messageLines, consoleLines;
        const char *why;
    } cases[] = {
        {63, false, false, 1, 1, 1, 0, "two clean receptions: one message line"},
        {63, false, true,  1, 1, 1, 1, "with the console: a line at the end"},
        {42, true,  true,  1, 1, 0, 1, "heard once, weak: no message line, the console says none"},
        {63, false, true,  2, 2, 2, 2, "two overs: each has its lines"},
    };
    // clang-format on
    for (const auto &c : cases) {
        EngineConfig config = testConfig();
        config.consoleLines = c.console;
        setUpEngine(config);
        std::vector<float> samples;
        for (size_t o = 0; o < c.overs; ++o) {
            std::vector<float> over = transmissionSamples(c.frames, 24000);
            if (c.weakMessage)
                for (size_t i = transmissionSampleOf(3, 73); i < transmissionSampleOf(3, 95); ++i)
                    over[i] *= 0.1f;
            samples.insert(samples.end(), over.begin(), over.end());
        }
        feedReceive(samples);
        const World &w = world();
        const auto headers = w.logLines("event=rx_header");
        ASSERT_EQ(headers.size(), c.headerLines) << c.why;
        for (const std::string &line : headers)
            EXPECT_EQ(line.rfind("CORVANE_DSTAR_DIAG event=rx_header source=rf mycall=\"N0CALL\" "
                                 "suffix=\"TEST\" urcall=\"CQCQCQ\" rpt1=\"N0RPT  B\" "
                                 "rpt2=\"N0RPT  G\" flags=0x",
                                 0),
                      0u)
                << c.why << ": " << line;
        const auto messages = w.logLines("event=rx_message");
        ASSERT_EQ(messages.size(), c.messageLines) << c.why;
        for (const std::string &line : messages)
            EXPECT_EQ(line, "CORVANE_DSTAR_DIAG event=rx_message confirmed=clean "
                            "text=\"Engine under test\"")
                << c.why;
        const auto human = w.logLines("Heard ");
        ASSERT_EQ(human.size(), c.consoleLines) << c.why;
        const std::string said = c.messageLines ? "\"Engine under test\"" : "no message";
        for (const std::string &line : human)
            EXPECT_EQ(line.rfind("\x1b[95mHeard N0CALL/TEST via N0RPT  B, " + said + ", ", 0), 0u)
                << c.why << ": " << line;
        // Nothing more to the radio: per over the radio header and its slow-data copy (superframe
        // 1), the confirmed message receptions and the end (the report memory de-duplicates them).
        EXPECT_EQ(w.countReports("rx_header"), c.overs * 2) << c.why;
        EXPECT_EQ(w.countReports("rx_end"), c.overs) << c.why;
        EXPECT_EQ(w.countReports("rx_message"), c.overs * (c.weakMessage ? 0 : 2)) << c.why;
        EXPECT_EQ(w.reports.size(), w.countReports("rx_")) << c.why << ": only receive reports";
        tearDownEngine();
    }
}

// A header from slow data (the over joined late) says so; the console line gives the over's
// length and the sync-based error estimate of the summary.
TEST_F(EngineRxStation, LateEntryAndTheConsoleFigures) {
    EngineConfig config = testConfig();
    config.consoleLines = true;
    setUpEngine(config);
    std::vector<float> samples = transmissionSamples(126);
    samples.erase(samples.begin(), samples.begin() + 9375 + 480 * 3); // header and 3 frames
    feedReceive(samples);
    const World &w = world();
    const auto headers = w.logLines("event=rx_header");
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_NE(headers[0].find(" source=slow_data mycall=\"N0CALL\" "), std::string::npos)
        << headers[0];
    const auto summary = w.logLines("event=rx_summary");
    const auto human = w.logLines("Heard ");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(human.size(), 1u);
    const size_t at = summary[0].find("duration_ms=");
    ASSERT_NE(at, std::string::npos);
    const double seconds = std::stod(summary[0].substr(at + 12)) / 1000.0;
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f s, BER about 0.0 %%", seconds);
    EXPECT_NE(human[0].find(figures), std::string::npos) << human[0] << " / " << summary[0];
    EXPECT_GT(seconds, 1.0) << summary[0];
}

} // namespace
