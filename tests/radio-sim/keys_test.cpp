// Commands typed on radio-sim's standard input: the push-to-talk steps as a table (what each line
// sends, when, and what it answers), then the real program keyed and unkeyed through a pipe, with
// a WAV file played on the receive input.
#include "tests/radio-sim/sim_harness.h"
#include "tools/common/wav.h"
#include "tools/radio-sim/keyboard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stream ids found in word 1 of each packet; they tell the two streams apart, since both arrive on
// the same client.
constexpr uint32_t RX_IN = 0x40000001;
constexpr uint32_t TX_IN = 0x40000000;

// One action as "<delay ms> <kind> <text>".
std::string describe(const ScenarioAction &a) {
    // Indexed by the numeric value of ActionKind, so the names must stay in the order of that
    // enum, with a new kind added at the same place in both.
    static const char *const NAMES[] = {"status", "command", "raw",   "mic-on", "mic-off", "play",
                                        "echo",   "udp",     "close", "reset",  "stop",    "quit"};
    std::string text = std::to_string(a.atMs) + " " + NAMES[static_cast<int>(a.kind)];
    if (!a.text.empty()) {
        text += " " + a.text;
    }
    if (a.negate) {
        text += " (negate)";
    }
    return text;
}

// One typed line and what it must produce. The time is part of the row, so a second of waiting
// costs the test nothing.
struct Typed {
    const char *line;
    // Whether a service has registered when the line is typed; key and play are refused without
    // one, while quit works regardless.
    bool ready;
    uint64_t nowMs;
    std::vector<std::string> actions;
    const char *reply; // its start
    bool refused;
};

// The lines of one sequence share a KeyState, so each row's outcome depends on the rows above it
// and their order matters.
struct Sequence {
    const char *why;
    std::vector<Typed> lines;
};

// The waiting sequence in numbers: unkey at 100 puts READY 1000 ms later, at 1100. A key at 600 is
// refused with 1100 - 600 = 500 ms left, and a key at exactly 1100 is accepted. That second key
// sends just the interlock status and mic-on, because the slice was taken by the first.
TEST(RadioSimKeys, TypedLinesGiveTheActionsOfAPushToTalk) {
    const std::string slice = "0 command slice 0 tx_select 0 1";
    const std::string dstar = "0 status slice 0 in_use=1 mode=DSTR tx=1";
    const std::string ptt = "0 status interlock state=PTT_REQUESTED source=SW";
    const std::string unkeyNow = "0 status interlock state=UNKEY_REQUESTED";
    // READY is scheduled 1000 ms after the unkey and mic-off shares that time, so the microphone
    // stream runs on between UNKEY_REQUESTED and READY.
    const std::string ready = "1000 status interlock state=READY";
    // clang-format off
    const Sequence sequences[] = {
        {"the first key takes the slice, the second over only keys",
         {{"key", true, 100, {slice, dstar, ptt, "0 mic-on"}, "keyed", false},
          {"unkey", true, 5000, {unkeyNow, ready, "1000 mic-off"}, "unkeyed", false},
          {"key", true, 6000, {ptt, "0 mic-on"}, "keyed", false}}},
        {"keying twice, or unkeying when not keyed, is refused and sends nothing",
         {{"unkey", true, 0, {}, "not keyed", true},
          {"key", true, 10, {slice, dstar, ptt, "0 mic-on"}, "keyed", false},
          {"key", true, 20, {}, "already keyed", true}}},
        {"a key before READY of the last over waits for it",
         {{"key", true, 0, {slice, dstar, ptt, "0 mic-on"}, "keyed", false},
          {"unkey", true, 100, {unkeyNow, ready, "1000 mic-off"}, "unkeyed", false},
          {"key", true, 600, {}, "not keyed: the last over ends in 500 ms", true},
          {"key", true, 1100, {ptt, "0 mic-on"}, "keyed", false}}},
        {"nothing is keyed before a service registered, and the slice is still taken later",
         {{"key", false, 0, {}, "not keyed: no service", true},
          {"key", true, 50, {slice, dstar, ptt, "0 mic-on"}, "keyed", false}}},
        {"play queues a file, negated on request; it needs a file and a service",
         {{"play /tmp/a b.wav", true, 0, {"0 play /tmp/a b.wav"}, "queued on the receive input: /tmp/a b.wav", false},
          {"  play x.f32   negate ", true, 0, {"0 play x.f32 (negate)"}, "queued on the receive input: x.f32 (negated)", false},
          {"play", true, 0, {}, "play needs a FILE", true},
          {"play x.f32", false, 0, {}, "not played", true}}},
        {"blank lines do nothing; unknown words and arguments are refused; quit stops",
         {{"   ", true, 0, {}, "", false},
          {"keyy", true, 0, {}, "unknown command \"keyy\"; type help", true},
          {"key now", true, 0, {}, "key takes no argument", true},
          {"help", true, 0, {}, "typed commands", false},
          {"quit", false, 0, {"0 quit"}, "quitting", false}}},
    };
    // clang-format on
    for (const Sequence &sequence : sequences) {
        // A new state for each sequence: not keyed, slice not yet taken.
        KeyState state;
        for (const Typed &typed : sequence.lines) {
            // The checks below carry little text of their own; this adds the sequence and the
            // typed line to any failure among them.
            SCOPED_TRACE(std::string(sequence.why) + ": \"" + typed.line + "\"");
            KeyOutcome out = keyboard_step(&state, typed.line, typed.ready, typed.nowMs);
            std::vector<std::string> got;
            for (const ScenarioAction &a : out.actions) {
                got.push_back(describe(a));
            }
            EXPECT_EQ(got, typed.actions);
            // rfind with position 0 can match at the start only, so this is a prefix test: the
            // table gives how a reply begins and leaves its end open.
            EXPECT_EQ(out.reply.rfind(typed.reply, 0), 0u) << out.reply;
            EXPECT_EQ(out.refused, typed.refused);
        }
    }
}

// A loopback address no other test uses now: free TCP port 4992 on 127.22.x.y, from the process
// id, checked by binding it.
std::string freeSimAddress() {
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        // n lies between 256 and 65279, so the third octet is 1 to 254 and the fourth 0 to 255.
        // Process id 1000 gives 1256 on the first try, octets 4 and 232; the next try adds 7919
        // and gives 9175, octets 35 and 215.
        const unsigned n = (static_cast<unsigned>(getpid()) + attempt * 7919u) % 65024u + 256u;
        const std::string addr = "127.22." + std::to_string(n >> 8) + "." + std::to_string(n & 255);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(4992);
        inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        // Closed whether or not the bind worked: the descriptor must not leak over the tries, and
        // the sim needs the port free.
        close(fd);
        if (free) {
            return addr;
        }
    }
    return "127.0.0.66";
}

// Reads command lines until one equals want; the lines before it go to *skipped.
bool readUntil(SimClient &client, const std::string &want, std::vector<std::string> *skipped) {
    std::string line;
    while (client.readLine(&line)) {
        if (line == want) {
            return true;
        }
        skipped->push_back(line);
    }
    return false;
}

TEST(RadioSimKeys, KeyUnkeyAndPlayTypedOnStandardInput) {
    const std::string addr = freeSimAddress();
    std::printf("radio-sim on %s\n", addr.c_str());
    std::vector<float> clip(256);
    for (size_t i = 0; i < clip.size(); ++i) {
        // A ramp from 0.001 to 0.256: no sample is zero, so the start can be found among silence,
        // and no two are equal, so a lost, repeated or swapped sample shows.
        clip[i] = 0.001f * static_cast<float>(i + 1);
    }
    const std::string wavPath = std::string(CORVANE_TEST_TMPDIR) + "/typed.wav";
    FILE *f = fopen(wavPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WavWriter writer;
    ASSERT_TRUE(wavWriter_start(&writer, f, 24000));
    ASSERT_TRUE(wavWriter_write(&writer, clip.data(), clip.size()));
    ASSERT_TRUE(wavWriter_flush(&writer));
    // The file must be closed before the sim opens it, since stdio may hold the last bytes in this
    // process until then.
    fclose(f);

    SimProcess sim;
    SimClient client;
    std::string why;
    ASSERT_TRUE(simStartRegistered(sim, client, addr, {"--keys"}, &why)) << why;
    std::string line;
    // key and play are refused until a service has registered, so nothing is typed before the sim
    // says it is ready.
    ASSERT_TRUE(sim.waitForLine("radio-sim: ready", &line));

    // Three lines go in one write, so the sim has to split them itself. The missing file in the
    // middle must be reported without stopping the key after it.
    ASSERT_TRUE(sim.type("play " + wavPath + "\nplay " + wavPath + ".missing\nkey\n"));
    ASSERT_TRUE(sim.waitForLine("radio-sim: queued on the receive input: " + wavPath, &line));
    ASSERT_TRUE(sim.waitForLine("radio-sim: not played: cannot open", &line));
    ASSERT_TRUE(sim.waitForLine("radio-sim: keyed: PTT_REQUESTED", &line));
    std::vector<std::string> skipped;
    // Opens with C1 because this is the first command the sim itself sends; the status lines after
    // it carry the sim's handle instead of a number.
    ASSERT_TRUE(readUntil(client, "C1|slice 0 tx_select 0 1", &skipped));
    ASSERT_TRUE(readUntil(client, "S2A3B4C5D|slice 0 in_use=1 mode=DSTR tx=1", &skipped));
    ASSERT_TRUE(readUntil(client, "S2A3B4C5D|interlock state=PTT_REQUESTED source=SW", &skipped));
    // Empty means the three lines came one after another with nothing between them. The message,
    // and with it front(), is evaluated on failure only, when the list has an entry.
    EXPECT_TRUE(skipped.empty()) << skipped.front();

    // The WAV file on the receive input, and the microphone stream from the key on.
    std::vector<float> rx;
    size_t txPackets = 0;
    // Both streams are read from the same socket in whatever order they arrive. Transmit packets
    // are counted, and receive packets are joined into one run of samples; a packet with any other
    // id fails the test.
    for (int i = 0; i < 40; ++i) {
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        if (packetWord(packet, 1) == TX_IN) {
            ++txPackets;
            continue;
        }
        ASSERT_EQ(packetWord(packet, 1), RX_IN);
        for (size_t pair = 0; pair < 128; ++pair) {
            rx.push_back(packetLeft(packet, pair));
        }
    }
    EXPECT_GE(txPackets, 10u) << "transmit input while keyed";
    size_t at = 0;
    while (at < rx.size() && rx[at] == 0.0f) {
        ++at;
    }
    // If nothing was played, at has reached the end of rx and this fails, which also keeps the
    // range below inside the vector.
    ASSERT_LE(at + clip.size(), rx.size()) << "the played file on the receive input";
    EXPECT_EQ(std::vector<float>(rx.begin() + at, rx.begin() + at + clip.size()), clip);

    ASSERT_TRUE(sim.type("unkey\n"));
    ASSERT_TRUE(sim.waitForLine("radio-sim: unkeyed", &line));
    // The earlier check does not stop the test when it fails, so the list is emptied to keep old
    // lines out of this one.
    skipped.clear();
    ASSERT_TRUE(readUntil(client, "S2A3B4C5D|interlock state=UNKEY_REQUESTED", &skipped));
    ASSERT_TRUE(readUntil(client, "S2A3B4C5D|interlock state=READY", &skipped));
    EXPECT_TRUE(skipped.empty()) << skipped.front();
    // After READY the microphone is off: once the packets queued before it are read, only the
    // receive input goes on (100 in a row, about half a second).
    size_t quiet = 0;
    for (int i = 0; i < 2000 && quiet < 100; ++i) {
        SimPacket packet;
        ASSERT_TRUE(client.readPacket(&packet)) << client.error();
        // One transmit packet sets the count back to 0, so 100 can be reached only by an unbroken
        // run of other packets. The limit of 2000 ends the loop if the microphone stream does not
        // stop.
        quiet = packetWord(packet, 1) == TX_IN ? 0 : quiet + 1;
    }
    EXPECT_EQ(quiet, 100u) << "the transmit input goes on after READY";

    // A line over the limit is ignored up to its end, however it arrives: its tail ("quit" here,
    // sent once the sim has said it ignores the line) runs as nothing.
    ASSERT_TRUE(sim.type(std::string(5000, 'x')));
    ASSERT_TRUE(sim.waitForLine("radio-sim: a typed line over 4096 bytes is ignored", &line));
    // If the tail were taken as a new line the sim would quit, and the answer to help would not
    // come.
    ASSERT_TRUE(sim.type(" quit\nhelp\n"));
    ASSERT_TRUE(sim.waitForLine("radio-sim: typed commands", &line))
        << "the tail of the long line ran as a command";
    // The other way of arriving: here the line is over the limit too, but its end is sent along
    // with it.
    ASSERT_TRUE(sim.type("play " + std::string(5000, 'y') + "\n"));
    ASSERT_TRUE(sim.waitForLine("radio-sim: a typed line over 4096 bytes is ignored", &line));

    // That quit is still obeyed shows the sim went back to reading commands after the second
    // ignored line.
    ASSERT_TRUE(sim.type("quit\n"));
    ASSERT_TRUE(sim.waitForLine("radio-sim: quitting", &line));
    EXPECT_EQ(sim.wait(), 0);
}

} // namespace
