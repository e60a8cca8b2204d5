// Waveform status reports: value sanitising, the header text, and which reports are sent and
// which are held back as repeats. tc_sendCommand is replaced by a recorder in this test.
#include "waveform/engine/status_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "waveform/radio_link/traffic_cop.h"

namespace {

// The report tests make statusReport_ calls and read back the commands that reach tc_sendCommand
// below, which stores them in g_sent. takeSent empties that store, so a test calls it once after
// statusReport_init to start from nothing and again to collect its results. For the repeat rules,
// a list of Step values is played by run, and summary cuts each command down to a name such as
// rx:N0CALL that can be compared. The last test uses the onSend hook to act in the middle of a
// send. The sanitising and header text tests call their functions directly and need no recorder.
struct Sent {
    // Guards commands and waited, but not onSend, which the test sets before the send and clears
    // after it.
    std::mutex mutex;
    std::vector<std::string> commands;
    bool waited = false; // a report asked for a response
    void (*onSend)() = nullptr;
};
Sent g_sent;

// Swapping under the lock hands over the commands and leaves the recorder empty in one step, so no
// command is returned twice.
std::vector<std::string> takeSent() {
    std::lock_guard<std::mutex> lock(g_sent.mutex);
    std::vector<std::string> out;
    out.swap(g_sent.commands);
    return out;
}

} // namespace

// Defined outside the unnamed namespace so that it has external linkage and the report code links
// to it.
ServiceResult tc_sendCommand(const char *command, bool wait, char **response) {
    {
        // The inner block ends the lock before onSend runs, so that work started by the hook could
        // record a command without a deadlock.
        std::lock_guard<std::mutex> lock(g_sent.mutex);
        g_sent.commands.push_back(command);
        // Once true it stays true, since takeSent does not clear it; one check after many steps
        // therefore covers all of them.
        g_sent.waited = g_sent.waited || wait || response != nullptr;
    }
    if (g_sent.onSend != nullptr) {
        g_sent.onSend();
    }
    return RESULT_OK;
}

namespace {

// 39 header bytes: three flags, then RPT2, RPT1, URCALL, MYCALL (8 each) and the suffix (4).
std::vector<uint8_t> header(const char *rpt2, const char *rpt1, const char *urcall,
                            const char *mycall, const char *suffix) {
    // Blanks are the padding of every text field, so a short text needs no further filling; only
    // the three flag bytes are set to zero.
    std::vector<uint8_t> bytes(39, ' ');
    bytes[0] = bytes[1] = bytes[2] = 0;
    const struct {
        const char *text;
        // Each offset is the previous one plus its length: 3, 11, 19, 27, 35, and 35 + 4 gives the
        // 39 bytes.
        size_t offset, length;
    } fields[] = {{rpt2, 3, 8}, {rpt1, 11, 8}, {urcall, 19, 8}, {mycall, 27, 8}, {suffix, 35, 4}};
    for (const auto &f : fields) {
        // A text longer than its field is cut, so it cannot run into the next one.
        std::memcpy(bytes.data() + f.offset, f.text, std::min(std::strlen(f.text), f.length));
    }
    return bytes;
}

DStarTxHeader txHeader(const char *mycall, const char *message) {
    DStarTxHeader h = {};
    std::vector<uint8_t> bytes = header("DIRECT", "DIRECT", "CQCQCQ", mycall, "");
    std::memcpy(h.header, bytes.data(), bytes.size());
    // The message is padded with blanks to its full size and gets no terminator, so its length is
    // that of the array.
    std::memset(h.message, ' ', sizeof(h.message));
    std::memcpy(h.message, message, std::min(std::strlen(message), sizeof(h.message)));
    return h;
}

std::string message20(const char *text) {
    std::string m(20, ' ');
    // Replaces as many characters as it inserts, so the length stays 20: "HI" is followed by 18
    // blanks, and a longer text is cut.
    m.replace(0, std::min<size_t>(std::strlen(text), 20), text,
              std::min<size_t>(std::strlen(text), 20));
    return m;
}

// Kept as a string of its own because a hex escape takes in every hex digit after it: "\x7FB"
// would be read as one escape, while DEL + "B" gives two characters.
const std::string DEL = "\x7F";

TEST(StatusReportSanitize, EachByteClass) {
    struct Case {
        std::string in;
        std::string out;
        const char *why;
    } cases[] = {
        {"N0CALL  ", "N0CALL" + DEL + DEL, "a six-character call is padded with two 0x7F bytes"},
        {"A=B|C", "A?B?C", "'=' and '|' would break the key=value text"},
        {std::string("AB\0CD", 5), "AB?CD", "a 0 byte becomes '?' and does not end the field"},
        {"!~", "!~", "0x21 and 0x7E are kept"},
        {"\x7F\x80\xFF\t\r\n", "??????", "DEL, bytes above 0x7E and control bytes"},
        {"/", "/", "'/' is kept (a URCALL may start with it)"},
    };
    for (const Case &c : cases) {
        // One byte more than the input for the terminator; the 'x' fill makes a position that was
        // never written show up in the comparison.
        std::vector<char> out(c.in.size() + 1, 'x');
        statusReport_sanitize(reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size(),
                              out.data());
        // Read as a C string, so a 0 byte passed through unchanged would cut the third case to
        // "AB" and fail it.
        EXPECT_EQ(std::string(out.data()), c.out) << c.why;
    }
}

TEST(StatusReportHeaderText, FieldsInOrder) {
    std::vector<uint8_t> h = header("W1AW   B", "W1AW   G", "CQCQCQ", "N0CALL", "ID51");
    char text[512];
    const size_t length = statusReport_headerText(3, "rx", h.data(), text, sizeof(text));
    const std::string expected = "waveform status slice=3 destination_rptr_rx=W1AW" + DEL + DEL +
                                 DEL + "B departure_rptr_rx=W1AW" + DEL + DEL + DEL +
                                 "G companion_call_rx=CQCQCQ" + DEL + DEL + " own_call1_rx=N0CALL" +
                                 DEL + DEL + " own_call2_rx=ID51";
    // Built from the returned length, so a wrong count fails as well as a wrong text.
    EXPECT_EQ(std::string(text, length), expected);

    // The same text needs exactly length + 1 bytes.
    std::vector<char> exact(length + 1);
    EXPECT_EQ(statusReport_headerText(3, "rx", h.data(), exact.data(), exact.size()), length);
    // One byte short: the characters fit but the terminator does not, and the result must be 0,
    // not a cut text.
    std::vector<char> shorter(length);
    EXPECT_EQ(statusReport_headerText(3, "rx", h.data(), shorter.data(), shorter.size()), 0u)
        << "a text that does not fit is not made";
}

// One call of the reports' interface.
struct Step {
    // The kind has no default and is given in every step; the members after it may be left out, as
    // in {S::FORGET_RX}.
    enum Kind { RX_HEADER, RX_MESSAGE, RX_END, FORGET_RX, TX, FORGET_TX } kind;
    uint32_t slice = 0;
    const char *a = ""; // header MYCALL / message text / transmit MYCALL
    const char *b = ""; // transmit message
};

void run(const Step &s) {
    switch (s.kind) {
    case Step::RX_HEADER: {
        // Everything but MYCALL is fixed, so two header steps differ only by their call and slice.
        std::vector<uint8_t> h = header("DIRECT", "DIRECT", "CQCQCQ", s.a, "");
        statusReport_rxHeader(s.slice, h.data());
        break;
    }
    case Step::RX_MESSAGE:
        statusReport_rxMessage(s.slice, message20(s.a).c_str());
        break;
    case Step::RX_END:
        statusReport_rxEnd(s.slice);
        break;
    case Step::FORGET_RX:
        statusReport_forgetRx();
        break;
    case Step::TX: {
        DStarTxHeader h = txHeader(s.a, s.b);
        statusReport_tx(s.slice, &h);
        break;
    }
    case Step::FORGET_TX:
        statusReport_forgetTx();
        break;
    }
}

// Which commands a step sent, by a short name: the MYCALL or message they carry.
std::string summary(const std::string &command) {
    // The leading blank belongs to the match. A message cannot imitate it, because its blanks are
    // sent as 0x7F and its '=' as '?'.
    if (command.find(" RX=END") != std::string::npos) {
        return "END";
    }
    size_t at = command.find("own_call1_");
    if (at != std::string::npos) {
        size_t start = command.find('=', at) + 1;
        // The value ends at the next blank, which is a true separator because padding is sent as
        // 0x7F. From "own_call1_rx=N0CALL", two 0x7F bytes and " own_call2_rx=" this leaves N0CALL
        // once the loop below has dropped the padding.
        std::string call = command.substr(start, command.find(' ', start) - start);
        while (!call.empty() && call.back() == '\x7F') {
            call.pop_back();
        }
        // Only the call is kept from a transmit report, so two reports that differ just in their
        // message both read tx:N0CALL.
        return std::string(command.find("_tx=") != std::string::npos ? "tx:" : "rx:") + call;
    }
    at = command.find("message=");
    if (at != std::string::npos) {
        // Skips the 8 characters of "message=" and takes the rest, as the message is the last item
        // of its command.
        std::string m = command.substr(at + 8);
        while (!m.empty() && m.back() == '\x7F') {
            m.pop_back();
        }
        return "msg:" + m;
    }
    // An unknown command is returned whole behind a '?', so it matches no expected name and can be
    // read in the failure output.
    return "?" + command;
}

TEST(StatusReports, RepeatsAreHeldBack) {
    using S = Step;
    struct Case {
        std::vector<Step> steps;
        std::vector<std::string> sent;
        const char *why;
    } cases[] = {
        {{{S::RX_HEADER, 0, "N0CALL"}, {S::RX_HEADER, 0, "N0CALL"}, {S::RX_HEADER, 0, "N0CALL"}},
         {"rx:N0CALL"},
         "a header repeated by the slow data is reported once"},
        {{{S::RX_HEADER, 0, "N0CALL"}, {S::RX_END, 0}, {S::RX_HEADER, 0, "N0CALL"}},
         {"rx:N0CALL", "END", "rx:N0CALL"},
         "after RX=END the same header is reported again"},
        {{{S::RX_HEADER, 0, "N0CALL"}, {S::RX_HEADER, 0, "W1AW"}, {S::RX_HEADER, 0, "N0CALL"}},
         {"rx:N0CALL", "rx:W1AW", "rx:N0CALL"},
         "only the last report counts"},
        {{{S::RX_HEADER, 0, "N0CALL"}, {S::RX_HEADER, 1, "N0CALL"}},
         {"rx:N0CALL", "rx:N0CALL"},
         "another slice is another text"},
        {{{S::RX_MESSAGE, 0, "HELLO"}, {S::RX_MESSAGE, 0, "HELLO"}, {S::RX_MESSAGE, 0, "BYE"}},
         {"msg:HELLO", "msg:BYE"},
         "a repeated message is reported once"},
        {{{S::RX_MESSAGE, 0, "A=B"}}, {"msg:A?B"}, "'=' in a message is sent as '?'"},
        {{{S::RX_HEADER, 0, "N0CALL"},
          {S::RX_MESSAGE, 0, "HI"},
          {S::FORGET_RX},
          {S::RX_HEADER, 0, "N0CALL"},
          {S::RX_MESSAGE, 0, "HI"}},
         {"rx:N0CALL", "msg:HI", "rx:N0CALL", "msg:HI"},
         "a receive reset forgets header and message"},
        {{{S::RX_MESSAGE, 0, "HI"},
          {S::RX_END, 0},
          {S::RX_MESSAGE, 0, "HI"},
          {S::RX_END, 0},
          {S::RX_END, 0}},
         {"msg:HI", "END", "msg:HI", "END", "END"},
         "RX=END is always sent and forgets the message"},
        {{{S::RX_HEADER, 0, "N0CALL"}, {S::FORGET_TX}, {S::RX_HEADER, 0, "N0CALL"}},
         {"rx:N0CALL"},
         "forgetting the transmit report leaves the receive memory alone"},
        {{{S::FORGET_TX},
          {S::TX, 0, "N0CALL", "ON AIR"},
          {S::FORGET_TX},
          {S::TX, 0, "N0CALL", "ON AIR"}},
         {"tx:N0CALL", "tx:N0CALL"},
         "two transmissions with the same station each report once"},
        {{{S::FORGET_TX}, {S::TX, 0, "N0CALL", "ON AIR"}, {S::TX, 0, "N0CALL", "ON AIR"}},
         {"tx:N0CALL"},
         "a console report with the station unchanged sends nothing"},
        {{{S::FORGET_TX}, {S::TX, 0, "N0CALL", "ON AIR"}, {S::TX, 0, "N0CALL", "QRT"}},
         {"tx:N0CALL", "tx:N0CALL"},
         "a changed message is a new transmit report"},
        {{{S::TX, 0, "N0CALL", "ON AIR"},
          {S::RX_END, 0},
          {S::FORGET_RX},
          {S::TX, 0, "N0CALL", "ON AIR"}},
         {"tx:N0CALL", "END"},
         "receive events leave the transmit memory alone"},
    };
    for (const Case &c : cases) {
        // The report memory outlives a case, so it is reset for each one; otherwise the N0CALL
        // header that ends one case could hold back the first report of the next.
        statusReport_init();
        takeSent();
        for (const Step &s : c.steps) {
            run(s);
        }
        std::vector<std::string> got;
        for (const std::string &command : takeSent()) {
            got.push_back(summary(command));
        }
        EXPECT_EQ(got, c.sent) << c.why;
    }
    EXPECT_FALSE(g_sent.waited) << "reports are sent without waiting for a response";
}

TEST(StatusReports, ExactCommands) {
    statusReport_init();
    takeSent();
    std::vector<uint8_t> h = header("DIRECT", "DIRECT", "CQCQCQ", "N0CALL", "");
    statusReport_rxHeader(2, h.data());
    statusReport_rxMessage(2, message20("73 DE N0CALL").c_str());
    statusReport_rxEnd(2);
    DStarTxHeader tx = txHeader("N0CALL", "X=Y|Z");
    statusReport_tx(1, &tx);
    const std::string pad2 = DEL + DEL;
    // The '%' stands for the direction, filled in below. The text starts at the '=' because the
    // expected commands supply the first key themselves, and the blank suffix becomes four 0x7F
    // bytes.
    const std::string calls = "=DIRECT" + pad2 + " departure_rptr_%=DIRECT" + pad2 +
                              " companion_call_%=CQCQCQ" + pad2 + " own_call1_%=N0CALL" + pad2 +
                              " own_call2_%=" + pad2 + pad2;
    auto withDirection = [&](const std::string &d) {
        std::string s = calls;
        // Searches from the start after each replacement; this ends because neither "rx" nor "tx"
        // contains a '%'.
        for (size_t at = s.find('%'); at != std::string::npos; at = s.find('%')) {
            s.replace(at, 1, d);
        }
        return s;
    };
    // Holds eight 0x7F bytes, the sent form of eight blanks. "73 DE N0CALL" has 12 characters and
    // needs 8 to reach 20; "X?Y?Z" has 5 and needs 15, hence 8 + 7 below.
    std::string spaces8;
    for (int i = 0; i < 8; ++i) {
        spaces8 += DEL;
    }
    const std::vector<std::string> expected = {
        "waveform status slice=2 destination_rptr_rx" + withDirection("rx"),
        "waveform status slice=2 message=73" + DEL + "DE" + DEL + "N0CALL" + spaces8,
        "waveform status slice=2 RX=END",
        "waveform status slice=1 destination_rptr_tx" + withDirection("tx") + " message_tx=X?Y?Z" +
            spaces8 + spaces8.substr(0, 7),
    };
    EXPECT_EQ(takeSent(), expected);
}

// A command is sent after the transmit-report lock is released: another thread that takes the
// lock while the command is being sent must not wait for the sender.
TEST(StatusReports, TransmitReportIsSentOutsideItsLock) {
    statusReport_init();
    takeSent();
    // Static because onSend is a plain function pointer: its lambda can capture nothing, yet it
    // must reach this flag. Atomic because the other thread writes it.
    static std::atomic<bool> otherThreadFinished{false};
    g_sent.onSend = [] {
        // The async policy forces a real second thread; a deferred task would never start during
        // the timed wait.
        auto other = std::async(std::launch::async, [] {
            statusReport_forgetTx();
            otherThreadFinished = true;
        });
        // A lock held across the send would keep the other thread waiting for ever.
        if (other.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fputs("the transmit report was sent while its lock was held\n", stderr);
            // Aborts because the future's destructor would wait for the blocked thread, so an
            // ordinary test failure would hang here.
            std::abort();
        }
    };
    DStarTxHeader h = txHeader("N0CALL", "");
    statusReport_tx(0, &h);
    // Cleared before the second report, so that one is sent without another forget in the middle
    // of it.
    g_sent.onSend = nullptr;
    EXPECT_TRUE(otherThreadFinished);
    // The other thread's forget ran after the memory was set: the same report goes out again.
    statusReport_tx(0, &h);
    // One command from each statusReport_tx call; a single one would mean that the second was held
    // back as a repeat.
    EXPECT_EQ(takeSent().size(), 2u);
}

} // namespace
