// thumbdv-emu's fault options behave as the device-manager tests expect: lost replies, a chip
// that talks garbage until reset, an unplugged and replugged port, a wrong baud rate, a dead or
// slow device, and a clean stop.
#include "tests/support/emu_pty.h"
#include "tests/thumbdv-emu/emu_session.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs emulators with fault options and checks which requests are answered, when, and with which
// field. The arrays are complete control requests: start byte, a two-byte length of 1, type 0 and
// the field. Replies share that four-byte header, so tests find the start byte at index 0 and the
// first field at index 4. Where a reply may be lost or late, sending and reading are separate
// steps; elsewhere exchange() does both. The last two tests drive EmuProcess directly, as they
// need no client traffic.
const uint8_t RESET[] = {0x61, 0x00, 0x01, 0x00, 0x33};
const uint8_t PRODUCT[] = {0x61, 0x00, 0x01, 0x00, 0x30};
const uint8_t VERSION[] = {0x61, 0x00, 0x01, 0x00, 0x31};
const uint8_t CONFIG[] = {0x61, 0x00, 0x01, 0x00, 0x37};

// Carries no length: the requests wrapped in it are all five bytes long, which is why the senders
// pass 5.
struct Request {
    const uint8_t *bytes;
    uint8_t answerField; // first field of the reply
};

// A reset is answered with a field of its own, 0x39, while the other three requests get their own
// field back.
const Request RESET_REQ = {RESET, 0x39};
const Request PRODUCT_REQ = {PRODUCT, 0x30};
const Request VERSION_REQ = {VERSION, 0x31};
const Request CONFIG_REQ = {CONFIG, 0x37};

// The names are fixed within the test's folder, so each test that makes a link needs a different
// one.
std::string linkPathFor(const char *name) {
    return std::string(CORVANE_TEST_TMPDIR) + "/" + name;
}

TEST(EmuFaults, DropEveryLosesExactlyEveryNthReply) {
    EmuSession session;
    ASSERT_TRUE(session.start({"--drop-every", "3"})) << session.error();
    // Distinct requests, so a late reply could not pass for the answer to a later one.
    const Request sequence[] = {RESET_REQ, PRODUCT_REQ, VERSION_REQ, CONFIG_REQ,
                                RESET_REQ, PRODUCT_REQ, VERSION_REQ};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        const Request &request = sequence[i];
        ASSERT_TRUE(session.send(request.bytes, 5));
        // Replies count from 1 and i from 0, so i = 2 and i = 5 are lost, replies 3 and 6. The
        // reset at reply 5 must not restart the count, or reply 6 would arrive.
        bool dropped = (i + 1) % 3 == 0;
        if (dropped) {
            EXPECT_TRUE(session.staysQuiet()) << "reply " << i + 1 << " should be lost";
            continue;
        }
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.read(&reply)) << "reply " << i + 1;
        EXPECT_EQ(reply[4], request.answerField) << "reply " << i + 1;
    }
}

TEST(EmuFaults, GarbageAfterSpoilsStartBytesUntilReset) {
    EmuSession session;
    ASSERT_TRUE(session.start({"--garbage-after", "2"})) << session.error();
    struct Step {
        Request request;
        uint8_t startByte;
        const char *why;
    };
    // The steps share one emulator and their order is the test: two healthy packets use up the
    // option's count, two spoiled ones show that the fault lasts, and the packet after the reset
    // shows that it does not return.
    const Step steps[] = {
        {RESET_REQ, 0x61, "packet 1: healthy"},
        {PRODUCT_REQ, 0x61, "packet 2: healthy"},
        {VERSION_REQ, 0x62, "packet 3: past the garbage point"},
        {CONFIG_REQ, 0x62, "packet 4: still spoiled"},
        {RESET_REQ, 0x61, "a reset cures the chip and is answered normally"},
        {PRODUCT_REQ, 0x61, "and it stays healthy"},
    };
    for (const Step &step : steps) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.send(step.request.bytes, 5)) << step.why;
        ASSERT_TRUE(session.read(&reply)) << step.why;
        EXPECT_EQ(reply[0], step.startByte) << step.why;
        // Only the start byte is spoiled; the field behind it must still be the right one.
        EXPECT_EQ(reply[4], step.request.answerField) << step.why;
    }
}

TEST(EmuFaults, HangupAfterReplugsBehindTheStableLink) {
    std::string link = linkPathFor("hangup-link");
    EmuSession session;
    ASSERT_TRUE(session.start({"--hangup-after", "2", "--hangup-pause-ms", "300", "--link", link}))
        << session.error();
    // readlink() adds no terminator, so the buffer is zeroed and its last byte held back from the
    // call.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "link made at start";
    EXPECT_EQ(std::string(target), session.process().ptyPath());
    ASSERT_TRUE(session.reopen(link)) << "the link opens the pty";

    std::vector<uint8_t> reply;
    ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply));
    ASSERT_TRUE(session.exchange(DV3000_PRODUCT_ID_REQUEST, &reply)) << "packet 2 is answered";

    // The old port goes dead: the client sees a hang-up.
    pollfd p{session.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, REPLY_TIMEOUT_MS), 1);
    // poll() reports POLLHUP even though only POLLIN was asked for.
    EXPECT_TRUE(p.revents & POLLHUP) << "revents " << p.revents;

    // The link is read only after the new pty is announced; during the 300 ms pause it could not
    // be relied on to name the new port.
    std::string next = session.process().waitForPty(5000);
    ASSERT_FALSE(next.empty()) << session.process().error();
    // Cleared again because a shorter target would keep the old tail: "/dev/pts/9" written over
    // "/dev/pts/12" would read as "/dev/pts/92".
    std::fill(std::begin(target), std::end(target), 0);
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "link made again";
    EXPECT_EQ(std::string(target), next);
    ASSERT_TRUE(session.reopen(link)) << "the link opens the new pty";
    ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply));
    EXPECT_EQ(reply[4], 0x39);
    // With the reset and the request after it, this makes three packets on the new port, one more
    // than the two that set off the first hang-up.
    ASSERT_TRUE(session.exchange(DV3000_PRODUCT_ID_REQUEST, &reply));
    ASSERT_TRUE(session.exchange(DV3000_PRODUCT_ID_REQUEST, &reply)) << "the unplug happens once";
}

TEST(EmuFaults, DevicesThatDoNotAnswer) {
    struct Case {
        std::vector<std::string> options;
        unsigned baud;
        const char *why;
    };
    const Case cases[] = {
        {{"--silent"}, 460800, "a dead device"},
        {{"--baud", "230400"}, 460800, "a device at 230400 baud does not hear 460800"},
    };
    for (const Case &c : cases) {
        EmuSession session;
        ASSERT_TRUE(session.start(c.options, c.baud)) << session.error();
        ASSERT_TRUE(session.send(DV3000_RESET_REQUEST)) << c.why;
        EXPECT_TRUE(session.staysQuiet()) << c.why;
    }
}

TEST(EmuFaults, BaudOptionAnswersOnlyAtThatRate) {
    EmuSession session;
    ASSERT_TRUE(session.start({"--baud", "230400"}, 460800)) << session.error();
    struct Step {
        unsigned baud;
        bool answered;
        const char *why;
    };
    const Step steps[] = {
        {460800, false, "the service's first try"},
        {230400, true, "the fallback rate"},
        {460800, false, "back to the wrong rate"},
        {230400, true, "and the right one again"},
    };
    for (const Step &step : steps) {
        // Changes the rate on the open descriptor, so one emulator sees all four steps and must
        // recover from bytes sent at the wrong rate.
        ASSERT_TRUE(emuPty_setBaud(session.fd(), step.baud)) << step.why;
        // Drops input left from the step before, which could break the quiet check or be taken for
        // this step's reply.
        emuPty_discardInput(session.fd());
        ASSERT_TRUE(session.send(DV3000_RESET_REQUEST)) << step.why;
        if (!step.answered) {
            EXPECT_TRUE(session.staysQuiet()) << step.why;
            continue;
        }
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.read(&reply)) << step.why;
        EXPECT_EQ(reply[4], 0x39) << step.why;
    }
}

TEST(EmuFaults, DelayHoldsEachReplyBack) {
    EmuSession session;
    ASSERT_TRUE(session.start({"--delay-ms", "600"})) << session.error();
    // Taken before the send, so the measured time includes the whole delay; a later start could
    // come out just under 600 ms.
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.send(DV3000_RESET_REQUEST));
    EXPECT_TRUE(session.staysQuiet()) << "nothing within the first 400 ms";
    std::vector<uint8_t> reply;
    ASSERT_TRUE(session.read(&reply, 5000));
    EXPECT_EQ(reply[4], 0x39);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(600));
}

// A stall after N packets begins partway through the next one: the bytes taken stay in the parser,
// nothing is taken or answered until it is over, then everything queued is.
TEST(EmuFaults, StallHoldsACutPacketAndAnswersAfterwards) {
    EmuSession session;
    ASSERT_TRUE(session.start({"--stall-after", "1", "--stall-ms", "2500"})) << session.error();
    std::vector<uint8_t> reply;
    ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply));
    EXPECT_EQ(reply[4], 0x39);
    const auto sent = std::chrono::steady_clock::now();
    // These are the start byte and the length; the type and the field follow during the stall.
    ASSERT_TRUE(session.send(PRODUCT, 3)); // the stall begins holding these 3 bytes
    EXPECT_TRUE(session.staysQuiet());
    ASSERT_TRUE(session.send(PRODUCT + 3, 2));
    ASSERT_TRUE(session.send(VERSION, 5));
    // The two quiet checks take about 800 ms together, well inside the 2500 ms stall.
    EXPECT_TRUE(session.staysQuiet()) << "still stalled";
    ASSERT_TRUE(session.read(&reply, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500));
    EXPECT_EQ(reply[4], 0x30) << "the cut product-ID request, completed after the stall";
    // The version request was queued whole during the stall, so its answer must come second.
    ASSERT_TRUE(session.read(&reply));
    EXPECT_EQ(reply[4], 0x31);
    ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply)) << "the stall happens once";
    EXPECT_EQ(reply[4], 0x39);
}

TEST(EmuFaults, StallAtStartAnswersNothingAtFirst) {
    EmuSession session;
    // Long enough that a slow start of the test cannot eat it up before the quiet check.
    ASSERT_TRUE(session.start({"--stall-ms", "4000"})) << session.error();
    ASSERT_TRUE(session.send(DV3000_RESET_REQUEST));
    EXPECT_TRUE(session.staysQuiet());
    std::vector<uint8_t> reply;
    // The default wait of 3000 ms could run out before the 4000 ms stall is over.
    ASSERT_TRUE(session.read(&reply, 10000));
    EXPECT_EQ(reply[4], 0x39);
}

TEST(EmuFaults, StopEndsCleanlyAndRemovesTheLink) {
    std::string link = linkPathFor("stop-link");
    EmuProcess emu;
    ASSERT_TRUE(emu.start({"--link", link})) << emu.error();
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_EQ(emu.stop(), 0);
    // lstat() looks at the link itself. stat() would follow it and also fail on a link whose pty
    // is gone, so a link left behind would go unnoticed.
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "link left behind";
}

TEST(EmuFaults, BadOptionsAreRefused) {
    struct Case {
        std::vector<std::string> options;
        const char *why;
    };
    const Case cases[] = {
        {{"--drop-every", "x"}, "not a number"},
        {{"--delay-ms"}, "missing value"},
        {{"--frobnicate"}, "unknown option"},
    };
    for (const Case &c : cases) {
        EmuProcess emu;
        // The refusal must come back through start() as false, not as an emulator that runs and
        // ignores the option.
        EXPECT_FALSE(emu.start(c.options)) << c.why;
    }
}

} // namespace
