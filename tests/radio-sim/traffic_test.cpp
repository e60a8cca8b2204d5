// radio-sim speaking like a real radio: the long full slice status at "sub slice all" with the
// fields that matter late, short change lines after it, other clients' slices under their own
// handles, unrelated status at a given rate, and the option texts of slices and impairments.
#include "tests/radio-sim/sim_harness.h"
#include "tools/radio-sim/radio_traffic.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

constexpr const char *SIM_ADDR = "127.0.0.69";

// The words of a status line's text (after "S<handle>|"), without the line feed.
std::vector<std::string> words(const std::string &line) {
    // Without a '|', find() returns npos and adding 1 wraps to 0, so the whole line is kept.
    std::string text = line.substr(line.find('|') + 1);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::istringstream in(text);
    std::vector<std::string> out;
    // The >> operator skips runs of spaces, so no word is empty and the indices count real words.
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Word index of field `key`, or -1.
int fieldAt(const std::vector<std::string> &w, const std::string &key) {
    for (size_t i = 0; i < w.size(); ++i) {
        // The "=" and the match at position 0 demand the exact key: "tx" finds "tx=1" but neither
        // "tx_x=1" nor "my_tx=1". The first match wins.
        if (w[i].rfind(key + "=", 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(RadioSimTraffic, FullSliceStatusIsLongWithTheFieldsThatMatterLate) {
    SimSlice slice;
    slice.number = 0;
    slice.mode = "DSTR";
    slice.tx = true;
    const std::string line = radioTraffic_fullStatus(slice);
    // The slice sets no client, so this also pins the default handle, which has to appear again in
    // the client_handle field below.
    EXPECT_EQ(line.rfind("S11AA22BB|slice 0 ", 0), 0u) << line;
    const std::vector<std::string> w = words(line);
    EXPECT_GE(w.size(), 60u);
    struct Field {
        const char *key;
        const char *value;
    };
    for (const Field &f : {Field{"mode", "DSTR"}, Field{"tx", "1"},
                           Field{"client_handle", "0x11AA22BB"}, Field{"in_use", "1"}}) {
        const int at = fieldAt(w, f.key);
        // Indices count from 0, so a value above 16 means that at least 17 words precede the
        // field. A missing field gives -1 and fails here too.
        EXPECT_GT(at, 16) << f.key << " comes after the 16th word";
        // Keeps a missing field's -1 from being cast to a huge index.
        if (at > 0) {
            EXPECT_EQ(w[static_cast<size_t>(at)], std::string(f.key) + "=" + f.value);
        }
    }
    // Within the last three words: in a line of 60 words, index 57 or later.
    EXPECT_GE(fieldAt(w, "mode"), static_cast<int>(w.size()) - 3) << "the D-STAR mode is late";
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line";
}

TEST(RadioSimTraffic, ChangeAndChatterLinesAreShortAndUnrelated) {
    SimSlice slice;
    slice.number = 3;
    // A small handle shows the padding to eight hex digits, which the substr(1, 8) on chatter
    // lines below depends on.
    slice.client = 0x77;
    for (unsigned i = 0; i < 4; ++i) {
        const std::string line = radioTraffic_changeLine(slice, i);
        EXPECT_EQ(line.rfind("S00000077|slice 3 ", 0), 0u) << line;
        // The three words are "slice", the number and a single changed field.
        EXPECT_EQ(words(line).size(), 3u) << line;
        EXPECT_EQ(fieldAt(words(line), "mode"), -1) << line;
    }
    std::map<std::string, int> handles;
    for (unsigned i = 0; i < 72; ++i) {
        const std::string line = radioTraffic_chatterLine(i);
        ASSERT_EQ(line.back(), '\n');
        const std::vector<std::string> w = words(line);
        // Stops the test before w[0] is read from an empty list.
        ASSERT_FALSE(w.empty()) << line;
        EXPECT_NE(w[0], "interlock") << "chatter never touches the transmit state";
        if (w[0] == "slice") {
            EXPECT_NE(w[1], "0") << "chatter is about other clients' slices: " << line;
        }
        // Characters 1 to 8 are the handle after the "S". Only the number of distinct keys is
        // checked, not how often each occurs.
        handles[line.substr(1, 8)] += 1;
    }
    EXPECT_GE(handles.size(), 3u) << "from several clients' handles";
}

TEST(RadioSimTraffic, ChatterStepsAddUpToTheRate) {
    // Ten steps make a second, so rates that ten does not divide need uneven steps: 7 leaves some
    // steps empty, and 45 cannot be the same whole number in each step.
    for (unsigned perSecond : {0u, 1u, 7u, 10u, 45u, 120u}) {
        for (uint64_t second = 0; second < 3; ++second) {
            unsigned total = 0;
            // Step numbers run on across seconds (the third covers 20 to 29), so a remainder
            // carried wrongly from one second to the next would show up.
            for (uint64_t step = second * 10; step < second * 10 + 10; ++step) {
                total += radioTraffic_chatterInStep(perSecond, step);
            }
            EXPECT_EQ(total, perSecond) << perSecond << " per second, second " << second;
        }
    }
}

TEST(RadioSimTraffic, SliceAndImpairmentOptionTexts) {
    struct SliceCase {
        const char *text;
        bool ok;
        unsigned number;
        const char *mode;
        bool tx;
        uint32_t client;
    };
    // clang-format off
    const SliceCase slices[] = {
        {"0:DSTR:tx", true, 0, "DSTR", true, TRAFFIC_GUI_HANDLE},
        {"1:USB:client=0x3C4D5E6F", true, 1, "USB", false, 0x3C4D5E6F},
        {"2:FM:tx:client=17", true, 2, "FM", true, 17},
        {"64:USB", false, 0, "", false, 0},
        {"0", false, 0, "", false, 0},
        {"0::tx", false, 0, "", false, 0},
        {"0:USB:rx", false, 0, "", false, 0},
        {"0:USB:client=0", false, 0, "", false, 0},
    };
    // clang-format on
    for (const SliceCase &c : slices) {
        // A new slice for each case, so a field left unset by the parser cannot keep the previous
        // case's value.
        SimSlice slice;
        std::string error;
        EXPECT_EQ(radioTraffic_parseSlice(c.text, &slice, &error), c.ok) << c.text;
        // Fields are compared only after a successful parse; the values in rejected rows are
        // fillers. A rejected text must come with an error message instead.
        if (c.ok) {
            EXPECT_EQ(slice.number, c.number) << c.text;
            EXPECT_EQ(slice.mode, c.mode) << c.text;
            EXPECT_EQ(slice.tx, c.tx) << c.text;
            EXPECT_EQ(slice.client, c.client) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    // The accepted rows show that an omitted amount becomes 1. The rejected ones cover an interval
    // of 1, an amount of 0, an unknown fault name and a missing interval.
    struct ImpairCase {
        const char *text;
        bool ok;
        UdpFault fault;
        uint32_t every, amount;
    };
    // clang-format off
    const ImpairCase impairments[] = {
        {"swap:100", true, UdpFault::Swap, 100, 1},
        {"late:150:3", true, UdpFault::Late, 150, 3},
        {"duplicate:70:2", true, UdpFault::Duplicate, 70, 2},
        {"drop:500", true, UdpFault::Drop, 500, 1},
        {"swap:1", false, UdpFault::Swap, 0, 0},
        {"late:100:0", false, UdpFault::Late, 0, 0},
        {"shuffle:100", false, UdpFault::Swap, 0, 0},
        {"swap", false, UdpFault::Swap, 0, 0},
    };
    // clang-format on
    for (const ImpairCase &c : impairments) {
        SimImpairment impairment;
        std::string error;
        EXPECT_EQ(radioTraffic_parseImpairment(c.text, &impairment, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(impairment.fault, c.fault) << c.text;
            EXPECT_EQ(impairment.every, c.every) << c.text;
            EXPECT_EQ(impairment.amount, c.amount) << c.text;
        }
    }
}

// The running sim: at "sub slice all" each slice's full status, under its client's handle, then
// change lines; chatter from ready.
TEST(RadioSimTraffic, SubscriptionGetsTheFullStatusThenChanges) {
    // Declared before the client so that, if an assertion returns early, the client's destructor
    // closes the connection before the sim is stopped.
    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(simStartRegistered(
        sim, client, SIM_ADDR,
        {"--slice", "0:DSTR:tx", "--slice", "1:USB:client=0x3C4D5E6F", "--chatter", "30"}, &why))
        << why;
    // C1 and C2 were used up by the registration, so the answer to this command starts with "R3|".
    ASSERT_TRUE(client.sendLine("C3|sub slice all"));
    std::vector<std::string> full;
    size_t changes = 0, chatter = 0;
    std::string line;
    // Ends once both full lines and two changes are in, or when readLine() fails; the checks after
    // the loop then report what was lacking.
    while ((full.size() < 2 || changes < 2) && client.readLine(&line)) {
        const std::vector<std::string> w = words(line);
        // Skips the command's answer, and also lines too short for w[1] to exist.
        if (line.rfind("R3|", 0) == 0 || w.size() < 2) {
            continue;
        }
        // Length tells the kinds apart: 60 words or more is a full status, exactly three a change.
        // Everything else counts as chatter, including slices numbered other than 0 and 1.
        if (w[0] == "slice" && (w[1] == "0" || w[1] == "1") && w.size() >= 60) {
            full.push_back(line);
        } else if (w[0] == "slice" && (w[1] == "0" || w[1] == "1") && w.size() == 3) {
            EXPECT_EQ(full.size(), 2u) << "change lines come after the full status";
            changes += 1;
        } else {
            chatter += 1;
        }
    }
    // Must stop the test here, since full[0] and full[1] are read next. They are expected in the
    // order of the --slice options.
    ASSERT_EQ(full.size(), 2u) << client.error();
    EXPECT_EQ(full[0].rfind("S11AA22BB|slice 0 ", 0), 0u);
    EXPECT_NE(full[0].find(" mode=DSTR"), std::string::npos);
    // The space on each side rules out a longer key or value, such as "tx=10". The mode above has
    // no space after it because it may be the line's last word.
    EXPECT_NE(full[0].find(" tx=1 "), std::string::npos);
    EXPECT_EQ(full[1].rfind("S3C4D5E6F|slice 1 ", 0), 0u) << "another client's slice, its handle";
    EXPECT_NE(full[1].find(" client_handle=0x3C4D5E6F "), std::string::npos);
    EXPECT_GE(changes, 2u);
    EXPECT_GT(chatter, 0u) << "unrelated status came in between";
    // The sim exits when its client disconnects, so closing must come before the wait; otherwise
    // wait() would run into its time-out.
    client.close();
    EXPECT_EQ(sim.wait(), 0);
}

} // namespace
