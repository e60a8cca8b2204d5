// Waveform registration: selection, response-code and stream-id parsing, the command sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "waveform/common/alloc.h"
#include "waveform/radio_link/registration.h"

namespace {

// Checks waveform registration from three sides: which mode triple can be selected, how response
// codes and stream ids are parsed, and which commands a run sends. The parser tests are tables of
// plain calls. The sequence tests pass scriptedSend, scriptedPort and a Radio through
// RegistrationIo, so each command is recorded and answered from a map. The selection and the
// stream ids outlive a call, so a test calls selectRegistration before registration_run and then
// reads the results back through registeredStreamIds and streamKindOf.
TEST(Registration, OnlyTheExactTripleIsSelected) {
    struct Case {
        const char *mode, *underlying, *name;
        ServiceResult expected;
    };
    const Case cases[] = {
        {"DSTR", "DFM", "CorvaneDStar", RESULT_OK},
        {"DSTR", "DFM", "corvanedstar", RESULT_UNSUPPORTED},
        {"dstr", "DFM", "CorvaneDStar", RESULT_UNSUPPORTED},
        {"DSTR", "FM", "CorvaneDStar", RESULT_UNSUPPORTED},
        {"DSTR", "DFM", "CorvaneDStar ", RESULT_UNSUPPORTED},
        {nullptr, "DFM", "CorvaneDStar", RESULT_UNSUPPORTED},
        {"DSTR", nullptr, "CorvaneDStar", RESULT_UNSUPPORTED},
        {"DSTR", "DFM", nullptr, RESULT_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(selectRegistration(c.mode, c.underlying, c.name), c.expected)
            << (c.mode ? c.mode : "-") << " " << (c.underlying ? c.underlying : "-") << " "
            << (c.name ? c.name : "-");
        // A failed selection also drops the one before it: the first row selects DSTR, and the
        // second, differing only in letter case, must leave the name empty rather than still DSTR.
        EXPECT_STREQ(registeredModeName(), c.expected == RESULT_OK ? "DSTR" : "");
        EXPECT_FALSE(registeredStreamIds().valid);
    }
}

TEST(Registration, ResponseCodesArePureHexadecimal) {
    struct Case {
        // The text divides at the first bar: up to eight significant hexadecimal digits before it,
        // the message after it. In the row with a|b the second bar therefore stays in the message.
        const char *text;
        bool ok;
        uint32_t code;
        const char *message;
    };
    // clang-format off
    const Case cases[] = {
        {"0", true, 0, ""},
        {"0|", true, 0, ""},
        {"0|tx_stream_in_id=1", true, 0, "tx_stream_in_id=1"},
        {"50000015|unknown command", true, 0x50000015u, "unknown command"},
        {"ffffFFFF", true, 0xFFFFFFFFu, ""},
        {"00000000000000001|a|b", true, 1, "a|b"},   // leading zeros do not overflow
        {"100000000", false, 0, ""},                  // 33 bits
        {"", false, 0, ""},
        {"|x", false, 0, ""},
        {"0x0", false, 0, ""},                        // no prefix in a response code
        {" 0", false, 0, ""},
        {"-1", false, 0, ""},
        {"0 |x", false, 0, ""},
        {"12g", false, 0, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        uint32_t code = 77;
        // Starts as null so that an accepted text without a bar, such as 0, has to set it to an
        // empty string; EXPECT_STREQ does not treat null and an empty string as equal.
        const char *message = nullptr;
        EXPECT_EQ(registration_parseResponseCode(c.text, &code, &message), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.text;
            EXPECT_STREQ(message, c.message) << c.text;
        }
    }
}

// Words are separated by spaces alone, and each of the four keys must appear once with a non-zero
// 32-bit value, decimal unless it starts with 0x or 0X. Two keys may not carry the same id. A
// message may be at most 1000 characters: the four fields and the space after them take 74, so 926
// filler characters reach the limit and 927 pass it.
TEST(Registration, StreamIdsOfTheCreateResponse) {
    struct Case {
        std::string message;
        bool ok;
        StreamIds ids; // tx in, rx in, tx out, rx out
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {"tx_stream_in_id=0x84000001 rx_stream_in_id=0x84000002 tx_stream_out_id=0x84000003 rx_stream_out_id=0x84000004",
         true, {0x84000001u, 0x84000002u, 0x84000003u, 0x84000004u, true}, "all hexadecimal"},
        {"rx_stream_out_id=40 name=x  tx_stream_out_id=0X1f   rx_stream_in_id=010 tx_stream_in_id=0xaBc",
         true, {0xABCu, 10u, 0x1Fu, 40u, true}, "any order, mixed forms, repeated spaces; 010 is decimal"},
        {"slice=1 junk tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4 =5 a==b",
         true, {1, 2, 3, 4, true}, "other keys and words without = are ignored"},
        {"tx_stream_in_id=4294967295 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4",
         true, {4294967295u, 2, 3, 4, true}, "largest decimal"},
        {"tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=2 rx_stream_out_id=4",
         false, {}, "rx_stream_in_id equal to tx_stream_out_id"},
        {"tx_stream_in_id=0x rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "0x alone"},
        {"tx_stream_in_id=0 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "value 0"},
        {"tx_stream_in_id=0x0 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "hexadecimal 0"},
        {"tx_stream_in_id= rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "empty value"},
        {"tx_stream_in_id=1 tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "key given twice"},
        {"tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3", false, {}, "missing key"},
        {"tx_stream_in_id=4294967296 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "33 bits decimal"},
        {"tx_stream_in_id=0x100000000 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "33 bits hexadecimal"},
        {"tx_stream_in_id=-1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "signed"},
        {"tx_stream_in_id=12a rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "trailing text"},
        {"tx_stream_in_id=1\trx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4", false, {}, "a tab does not separate"},
        {"tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4 " + std::string(926, 'x'),
         true, {1, 2, 3, 4, true}, "1000 characters"},
        {"tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=4 " + std::string(927, 'x'),
         false, {}, "1001 characters"},
        {"", false, {}, "empty"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The nines differ from what the rows expect, so an id the parser did not write shows up,
        // and valid starts false so that success has to set it.
        StreamIds ids = {9, 9, 9, 9, false};
        EXPECT_EQ(registration_parseStreamIds(c.message.c_str(), &ids), c.ok) << c.why;
        if (c.ok) {
            EXPECT_EQ(ids.txStreamIn, c.ids.txStreamIn) << c.why;
            EXPECT_EQ(ids.rxStreamIn, c.ids.rxStreamIn) << c.why;
            EXPECT_EQ(ids.txStreamOut, c.ids.txStreamOut) << c.why;
            EXPECT_EQ(ids.rxStreamOut, c.ids.rxStreamOut) << c.why;
            EXPECT_TRUE(ids.valid) << c.why;
        } else {
            EXPECT_EQ(ids.txStreamIn, 9u) << c.why << ": untouched on failure";
        }
    }
}

// ---- the sequence against a scripted radio ----

const char kCreate[] =
    "waveform create name=CorvaneDStar mode=DSTR underlying_mode=DFM version=1.2.0";
// Code 0, then the message that holds the ids. The last digit follows the order tx in, rx in, tx
// out, rx out, which the streamKindOf checks below rely on.
const char kIds[] = "0|tx_stream_in_id=0x84000001 rx_stream_in_id=0x84000002 "
                    "tx_stream_out_id=0x84000003 rx_stream_out_id=0x84000004";
// The order is part of what is tested. The first two entries are the remove and the create, the
// next seven are settings, and udpport is last, so firstCommands(2) ends with the create,
// firstCommands(6) with the rx_filter depth and firstCommands(9) just before udpport.
const std::vector<std::string> kAllCommands = {
    "waveform remove CorvaneDStar",
    kCreate,
    "waveform set CorvaneDStar tx=1",
    "waveform set CorvaneDStar rx_filter low_cut=-3500",
    "waveform set CorvaneDStar rx_filter high_cut=3500",
    "waveform set CorvaneDStar rx_filter depth=256",
    "waveform set CorvaneDStar tx_filter low_cut=0",
    "waveform set CorvaneDStar tx_filter high_cut=4800",
    "waveform set CorvaneDStar tx_filter depth=256",
    "waveform set CorvaneDStar udpport=50123",
};

// Responses by command; a command not in the map gets "0". "<none>" is a missing response.
struct Radio {
    // Keys are whole command strings, so a command spelled differently gets the default answer 0
    // instead of its scripted one.
    std::map<std::string, std::string> responses;
    std::vector<std::string> sent;
};

// Stands in for the radio link. An unanswered command yields RESULT_FAILED and a null response;
// any other text, even a malformed one such as zz, yields RESULT_OK, which is how the rows tell
// no_response from bad_response.
ServiceResult scriptedSend(void *context, const char *command, char **response) {
    Radio *radio = static_cast<Radio *>(context);
    // Recorded before the answer is looked up, so a command that gets no response still counts as
    // sent.
    radio->sent.push_back(command);
    auto found = radio->responses.find(command);
    std::string text = found == radio->responses.end() ? "0" : found->second;
    *response = nullptr;
    if (text == "<none>")
        return RESULT_FAILED;
    *response = static_cast<char *>(utils_alloc(text.size() + 1));
    // The extra byte carries the terminator. The buffer comes from utils_alloc and passes to the
    // caller through *response; it is not freed here.
    memcpy(*response, text.c_str(), text.size() + 1);
    return RESULT_OK;
}

uint16_t scriptedPort(void *context) {
    (void)context;
    return g_fakeListenerPort;
}

// count must not exceed the ten entries of kAllCommands, or the range would run past its end.
std::vector<std::string> firstCommands(size_t count) {
    return std::vector<std::string>(kAllCommands.begin(), kAllCommands.begin() + count);
}

TEST(Registration, CommandSequence) {
    struct Case {
        std::map<std::string, std::string> responses;
        uint16_t port;
        ServiceResult result;
        std::vector<std::string> sent;
        std::string printed;
        const char *why;
    };
    const std::string rxDepth = "waveform set CorvaneDStar rx_filter depth=256";
    // clang-format off
    const Case cases[] = {
        {{{kCreate, kIds}}, 50123, RESULT_OK, kAllCommands,
         "CORVANE_DV_READY mode=DSTR waveform=CorvaneDStar udpport=50123 rx_stream=0x84000002 tx_stream=0x84000001\n",
         "all accepted"},
        {{{kCreate, kIds}, {"waveform remove CorvaneDStar", "50000015|no such waveform"}}, 50123, RESULT_OK,
         kAllCommands,
         "CORVANE_DV_READY mode=DSTR waveform=CorvaneDStar udpport=50123 rx_stream=0x84000002 tx_stream=0x84000001\n",
         "a non-zero code for the remove does not stop it"},
        {{{"waveform remove CorvaneDStar", "<none>"}}, 50123, RESULT_FAILED, firstCommands(1),
         "CORVANE_DV_ERROR registration command=\"waveform remove CorvaneDStar\" reason=no_response\n",
         "no response to the remove stops it"},
        {{{"waveform remove CorvaneDStar", "zz"}}, 50123, RESULT_FAILED, firstCommands(1),
         "CORVANE_DV_ERROR registration command=\"waveform remove CorvaneDStar\" reason=bad_response\n",
         "a malformed response to the remove stops it"},
        {{{kCreate, "50000015|busy"}}, 50123, 0x50000015u, firstCommands(2),
         std::string("CORVANE_DV_ERROR registration command=\"") + kCreate + "\" code=0x50000015 message=\"busy\"\n",
         "a refused create returns the radio's code"},
        {{{kCreate, "0|tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=3"}}, 50123,
         RESULT_FAILED, firstCommands(2),
         "CORVANE_DV_ERROR registration waveform=CorvaneDStar reason=missing_stream_ids "
         "response=\"tx_stream_in_id=1 rx_stream_in_id=2 tx_stream_out_id=3 rx_stream_out_id=3\"\n",
         "ids that repeat"},
        {{{kCreate, kIds}, {rxDepth, "1|no"}}, 50123, 1u, firstCommands(6),
         "CORVANE_DV_ERROR registration command=\"" + rxDepth + "\" code=0x00000001 message=\"no\"\n",
         "a non-zero code for rx_filter depth stops the sequence there"},
        {{{kCreate, kIds}}, 0, RESULT_FAILED, firstCommands(9),
         "CORVANE_DV_ERROR registration waveform=CorvaneDStar reason=udp_listener_not_ready\n",
         "listener not bound: all seven settings, no udpport"},
        {{{kCreate, kIds}, {"waveform set CorvaneDStar udpport=50123", "<none>"}}, 50123, RESULT_FAILED,
         kAllCommands,
         "CORVANE_DV_ERROR registration command=\"waveform set CorvaneDStar udpport=50123\" reason=no_response\n",
         "no response to udpport"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Selecting again clears the ids of the row before; without it a row that stops at the
        // remove would still see valid ids from an earlier success.
        ASSERT_EQ(selectRegistration("DSTR", "DFM", "CorvaneDStar"), RESULT_OK);
        Radio radio;
        radio.responses = c.responses;
        g_fakeListenerPort = c.port;
        const RegistrationIo io = {scriptedSend, scriptedPort, &radio};
        startTranscript();
        EXPECT_EQ(registration_run(&io), c.result) << c.why;
        EXPECT_EQ(transcriptText(), c.printed) << c.why;
        stopTranscript();
        EXPECT_EQ(radio.sent, c.sent) << c.why;
        // Settings are sent only once the ids of the create response have been parsed, so more
        // than two commands means valid ids. They stay valid when a later step fails: the refused
        // rx_filter depth stops the run after six commands and the ids are still registered.
        const bool idsParsed = c.sent.size() > 2;
        EXPECT_EQ(registeredStreamIds().valid, idsParsed) << c.why;
        // 0x84000002 is rx_stream_in_id in kIds. Rows that stop at the remove or the create expect
        // no kind, which also shows that nothing is left from the row before.
        EXPECT_EQ(streamKindOf(0x84000002u), idsParsed ? STREAM_KIND_RX : STREAM_KIND_NONE)
            << c.why;
        EXPECT_EQ(streamKindOf(0x84000001u), idsParsed ? STREAM_KIND_TX : STREAM_KIND_NONE)
            << c.why;
        EXPECT_EQ(streamKindOf(0x84000003u), STREAM_KIND_NONE)
            << c.why << ": output ids are not input";
    }
}

TEST(Registration, NothingSelectedSendsNothing) {
    // Fails on purpose: it clears whatever an earlier test in this process selected, so the result
    // does not depend on test order.
    EXPECT_EQ(selectRegistration("DSTR", "DFM", "x"), RESULT_UNSUPPORTED);
    Radio radio;
    const RegistrationIo io = {scriptedSend, scriptedPort, &radio};
    EXPECT_EQ(registration_run(&io), RESULT_UNSUPPORTED);
    EXPECT_TRUE(radio.sent.empty());
}

} // namespace
