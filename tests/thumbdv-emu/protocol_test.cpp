// thumbdv-emu speaks the chip's control protocol: every request answered with its field, parity
// fields until parity mode is switched off, replies in request order, resynchronisation on junk.
#include "tests/thumbdv-emu/emu_session.h"

#include <gtest/gtest.h>

namespace {

// Sends control, speech and channel requests to emulators started without fault options and checks
// the fields, types and order of the replies. Parity mode is state inside the emulator: a reset
// turns it on and the first initialisation request turns it off, so what a reply ends with depends
// on the requests before it. parityOf() XORs the bytes from index 1 up to, but not including, end;
// the start byte stays out. For 61 00 01 00 33 with end 5 it gives 0x32.
uint8_t parityOf(const std::vector<uint8_t> &packet, size_t end) {
    uint8_t parity = 0;
    for (size_t i = 1; i < end; ++i) {
        parity ^= packet[i];
    }
    return parity;
}

TEST(EmuProtocol, EveryControlRequestIsAnsweredWithItsField) {
    struct Case {
        Dv3000Request request;
        uint8_t firstField;
        const char *why;
    };
    // A well-formed request, with a length of 1 and the control type, so that only its field is
    // strange.
    const uint8_t unknown[] = {0x61, 0x00, 0x01, 0x00, 0x77};
    const Case cases[] = {
        {DV3000_RESET_REQUEST, 0x39, "reset answers ready"},
        {DV3000_PRODUCT_ID_REQUEST, 0x30, "product ID"},
        {DV3000_INIT_REQUESTS[0], 0x3F, "init 0: parity mode"},
        {DV3000_INIT_REQUESTS[1], 0x31, "init 1: version"},
        {DV3000_INIT_REQUESTS[2], 0x37, "init 2: read configuration"},
        {DV3000_INIT_REQUESTS[3], 0x0A, "init 3: rate by control words"},
        {DV3000_INIT_REQUESTS[4], 0x0B, "init 4: initialise"},
        {DV3000_INIT_REQUESTS[5], 0x4B, "init 5: gain"},
        {DV3000_INIT_REQUESTS[6], 0x32, "init 6: companding"},
        {DV3000_INIT_REQUESTS[7], 0x15, "init 7: channel format"},
        {{unknown, sizeof unknown}, 0x77, "an unknown field is still answered"},
    };
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    // One emulator takes the cases in order, so replies before the parity-mode request carry a
    // parity field and later ones do not. The checks therefore look at the front of the reply and
    // not at its exact length.
    for (const Case &c : cases) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.exchange(c.request, &reply)) << c.why;
        Dv3000Header header{};
        ASSERT_EQ(dv3000_parseHeader(reply.data(), reply.size(), &header), DV3000_HEADER_OK)
            << c.why;
        EXPECT_EQ(header.type, DV3000_TYPE_CONTROL) << c.why;
        // The payload starts at index 4, so it must hold at least one byte before the field is
        // read there.
        ASSERT_GE(header.payloadLength, 1) << c.why;
        EXPECT_EQ(reply[4], c.firstField) << c.why;
    }
}

TEST(EmuProtocol, TextRepliesCarryTerminatedText) {
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    // Needed to switch parity off; otherwise two parity bytes would follow the text and back()
    // would see the parity value instead of the terminator.
    ASSERT_TRUE(session.initialise());
    const Dv3000Request requests[] = {DV3000_PRODUCT_ID_REQUEST, DV3000_INIT_REQUESTS[1]};
    for (const Dv3000Request &request : requests) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.exchange(request, &reply));
        // Skips the four header bytes and the field byte.
        std::string text(reply.begin() + 5, reply.end());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\0') << "field 0x" << std::hex << int(reply[4]);
        // strlen() stops at the first zero, so this asks for at least four characters of text in
        // front of it.
        EXPECT_GT(strlen(text.c_str()), 3u) << "field 0x" << std::hex << int(reply[4]);
    }
}

TEST(EmuProtocol, ParityFieldUntilParityModeIsOffAndAgainAfterReset) {
    struct Step {
        Dv3000Request request;
        bool parity;
        const char *why;
    };
    const Step steps[] = {
        {DV3000_RESET_REQUEST, true, "the chip starts with parity on"},
        {DV3000_PRODUCT_ID_REQUEST, true, "still on"},
        {DV3000_INIT_REQUESTS[0], false, "parity mode 0 applies to its own reply"},
        {DV3000_PRODUCT_ID_REQUEST, false, "stays off"},
        {DV3000_RESET_REQUEST, true, "reset restores the default"},
    };
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    // Each step builds on the mode the one before it left, so the steps share a session and cannot
    // be reordered.
    for (const Step &step : steps) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.exchange(step.request, &reply)) << step.why;
        size_t n = reply.size();
        ASSERT_GE(n, 6u) << step.why;
        // The parity field is the last two bytes: 0x2F, then the XOR of everything between the
        // start byte and itself, 0x2F included. For 61 00 03 00 39 2F that is 0x15. Both bytes
        // must match, since a reply without parity could end in 0x2F and some other value.
        bool hasParity = reply[n - 2] == 0x2F && reply[n - 1] == parityOf(reply, n - 1);
        EXPECT_EQ(hasParity, step.parity) << step.why;
    }
}

TEST(EmuProtocol, PipelinedRequestsAreAnsweredInOrder) {
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    ASSERT_TRUE(session.initialise());
    int16_t samples[DV3000_FRAME_SAMPLES] = {};
    const uint8_t ambe[DV3000_AMBE_BYTES] = {};
    std::vector<std::vector<uint8_t>> requests = {
        encodeRequest(samples, DV3000_FRAME_SAMPLES),
        decodeRequest(ambe),
        {DV3000_PRODUCT_ID_REQUEST.bytes,
         DV3000_PRODUCT_ID_REQUEST.bytes + DV3000_PRODUCT_ID_REQUEST.length},
        decodeRequest(ambe),
        encodeRequest(samples, DV3000_FRAME_SAMPLES),
    };
    // The types cross over: an encode request carries speech and gets a channel packet back, and a
    // decode request the reverse. The control request in the middle must not overtake the voice
    // packets around it.
    const uint8_t expectedTypes[] = {DV3000_TYPE_CHANNEL, DV3000_TYPE_SPEECH, DV3000_TYPE_CONTROL,
                                     DV3000_TYPE_SPEECH, DV3000_TYPE_CHANNEL};
    std::vector<uint8_t> burst;
    for (const std::vector<uint8_t> &request : requests) {
        burst.insert(burst.end(), request.begin(), request.end());
    }
    // All five requests go out before any reply is read, so the emulator has to keep them apart by
    // their lengths.
    ASSERT_TRUE(session.send(burst.data(), burst.size()));
    for (size_t i = 0; i < requests.size(); ++i) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.read(&reply)) << "reply " << i;
        EXPECT_EQ(reply[3], expectedTypes[i]) << "reply " << i;
    }
}

TEST(EmuProtocol, JunkBeforeARequestIsSkipped) {
    EmuSession session;
    ASSERT_TRUE(session.start({})) << session.error();
    // Stray bytes that cannot start a packet, then a real reset.
    const uint8_t junk[] = {0x00, 0xFF, 0x12, 0x7F, 0x00, 0x33};
    ASSERT_TRUE(session.send(junk, sizeof junk));
    std::vector<uint8_t> reply;
    // Junk gets no reply of its own: the first packet read must already be the answer to the
    // reset.
    ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply));
    EXPECT_EQ(reply[4], 0x39);
}

// Like the chip, a packet is complete when its length says so: the bytes after a cut packet's
// header belong to it, even when they are a whole request, until the length is reached.
TEST(EmuProtocol, ACutPacketSwallowsTheNextRequestUntilItsLengthIsReached) {
    const struct {
        uint16_t owed; // payload length in the cut header
        const char *why;
    } cases[] = {
        {8, "a short control packet"},
        {1280, "a length no request of the service has: still waited for, not skipped"},
    };
    for (const auto &c : cases) {
        EmuSession session;
        ASSERT_TRUE(session.start({})) << session.error();
        // The length goes high byte first: 1280 is 0x0500 and is sent as 05 00, while 8 is sent as
        // 00 08.
        const uint8_t cut[] = {0x61, static_cast<uint8_t>(c.owed >> 8),
                               static_cast<uint8_t>(c.owed), 0x00};
        ASSERT_TRUE(session.send(cut, sizeof cut));
        ASSERT_TRUE(session.send(DV3000_RESET_REQUEST));
        EXPECT_TRUE(session.staysQuiet()) << c.why << ": the reset is 5 of the bytes owed";
        // The reset has paid 5 of the bytes owed, which leaves 3 for a length of 8 and 1275 for
        // 1280. A length below 5 would not work here.
        const std::vector<uint8_t> rest(c.owed - 5, 0x00);
        ASSERT_TRUE(session.send(rest.data(), rest.size()));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(session.read(&reply)) << c.why << ": the completed packet is answered";
        EXPECT_EQ(reply[3], DV3000_TYPE_CONTROL) << c.why;
        EXPECT_NE(reply[4], 0x39) << c.why << ": the swallowed reset was not taken as a reset";
        // A second reset shows that the filler ended exactly at the packet's end; a byte too few
        // or too many would upset this exchange.
        ASSERT_TRUE(session.exchange(DV3000_RESET_REQUEST, &reply)) << c.why;
        EXPECT_EQ(reply[4], 0x39) << c.why << ": back at a packet boundary";
    }
}

} // namespace
