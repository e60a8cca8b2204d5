// Status Processor: radio lines and slice commands in, the ordered prints, commands and engine
// calls out.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/radio_link/fakes.h"
#include "waveform/common/number.h"
#include "waveform/radio_link/status_processor.h"

namespace {

// These tests feed text steps to the Status Processor and compare everything it does, in order,
// with an expected list. The record functions are the callbacks it is given, and each appends one
// text to the shared g_transcript. runStep turns a step into a call of one of the processor's
// entry points, and run replays setup and steps on a reset processor and returns what the steps
// alone recorded. The table-driven tests hand their rows to check, while the last test calls the
// processor directly because it needs callbacks that call back in. Transcript and processor state
// are shared by all cases, so each must start with a reset.
void record(const std::string &entry) {
    g_transcript.push_back(entry);
}

// Returning RESULT_OK tells the processor that the send succeeded, so the transcripts show its
// behaviour with a working connection.
ServiceResult recordSend(const char *command) {
    record(std::string("send: ") + command);
    return RESULT_OK;
}
void recordRoute(const char *line) {
    record(std::string("route: ") + line);
}
void recordHandle() {
    record("handle released");
}
void recordStart() {
    record("engine: transmitStart");
}
void recordUnkey() {
    record("engine: transmitUnkey");
}
void recordEnd() {
    record("engine: transmitEnd");
}
void recordReset() {
    record("engine: requestRxReset");
}
// std::to_string of a uint32_t prints large slice numbers unsigned, which the 3000000000 case
// relies on.
void recordSlice(uint32_t slice) {
    record("engine: setSlice " + std::to_string(slice));
}

// The entries are matched to the fields of StatusActions by position. Five of them take no
// arguments and return nothing, so swapping two of those still compiles and shows up only as wrong
// transcripts.
const StatusActions kRecording = {recordSend,  fakeDispatch, recordRoute, recordHandle, recordStart,
                                  recordUnkey, recordEnd,    recordReset, recordSlice};

// One step: "!select <slice> [owner]", "!txsel <slice|none> <0|1>", or a radio line.
void runStep(const std::string &step) {
    // The stream is used only to split the "!" steps at white space; a radio line is passed on
    // from step itself, with its spacing intact.
    std::istringstream words(step);
    std::string verb;
    words >> verb;
    if (verb == "!select") {
        std::string slice, owner;
        words >> slice >> owner;
        uint32_t s = 0, o = 0;
        // ASSERT_TRUE leaves only runStep on failure, so the steps after a bad slice number still
        // run. It also requires this function to return void.
        ASSERT_TRUE(parseRadioUnsigned(slice.c_str(), &s)) << step;
        // A missing owner and one that does not parse both count as no owner, with o passed along
        // as 0. "0xA" is read as hexadecimal and arrives as 10.
        bool hasOwner = !owner.empty() && parseRadioUnsigned(owner.c_str(), &o);
        statusProcessor_selectControlledSlice(s, hasOwner, o, &kRecording);
    } else if (verb == "!txsel") {
        std::string slice, dstr;
        words >> slice >> dstr;
        uint32_t s = 0;
        // "none" skips the parse, so s stays 0 and the processor prints "valid=0 slice=0".
        bool valid = slice != "none" && parseRadioUnsigned(slice.c_str(), &s);
        statusProcessor_applyTxSelection(valid, s, dstr == "1", &kRecording);
    } else {
        // The processor gets a writable, NUL-terminated copy, so the constant step text stays
        // intact whatever happens to the buffer.
        std::vector<char> line(step.begin(), step.end());
        line.push_back('\0');
        statusProcessor_processLine(line.data(), &kRecording);
    }
}

// What the steps produce, from a fresh state after the setup steps.
std::vector<std::string> run(const std::vector<std::string> &setup,
                             const std::vector<std::string> &steps) {
    // The processor keeps its state between calls, so without this reset the slice, owner or
    // transmission of one case would leak into the next.
    statusProcessor_reset();
    startTranscript();
    for (const std::string &step : setup)
        runStep(step);
    // Starting the transcript again drops what the setup caused. With kTransmitting, for example,
    // the "transmit started" print belongs to the setup and must not appear in the expected list.
    startTranscript();
    for (const std::string &step : steps)
        runStep(step);
    stopTranscript();
    return g_transcript;
}

// The command is compared as one whole string, so changing a value, or even the order of the
// fields, fails each case that expects it. The slice is passed as text to appear exactly as given.
std::string rxSettings(const char *slice) {
    return std::string("send: slice s ") + slice +
           " fm_deviation=1200 post_demod_low=0 post_demod_high=6000 dfm_pre_de_emphasis=0 "
           "post_demod_bypass=1 squelch=0";
}

// One row of a table. The expected list must match completely, so an empty one asserts that the
// steps had no recorded effect at all; why is printed when the row fails.
struct Case {
    std::vector<std::string> setup;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
    const char *why;
};

// EXPECT_EQ rather than an assertion lets the remaining rows run after a failure. The count is
// passed separately because the array arrives as a pointer.
void check(const Case *cases, size_t count) {
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(run(cases[i].setup, cases[i].steps), cases[i].expected) << cases[i].why;
}

// Slice 0 is controlled for owner 0xA, in DSTR mode and the transmit slice, but idle. The handle
// in the status must equal the owner, or the line would be ignored.
const std::vector<std::string> kOwnedSlice0 = {"!select 0 0xA",
                                               "S1|slice 0 mode=DSTR tx=1 client_handle=0xA"};
// The same state as kOwnedSlice0 plus a software PTT request carrying the owner's handle, which
// starts the transmission.
const std::vector<std::string> kTransmitting = {
    "!select 0 0xA", "S1|slice 0 mode=DSTR tx=1 client_handle=0xA",
    "S1|interlock state=PTT_REQUESTED source=SW tx_client_handle=0xA"};

// Result codes are answered in decimal: 1342177301 is 0x50000015 and 1342181375 is 0x50000FFF.
// 4294967296 is 2^32, one more than a 32-bit number holds, so that frame is rejected without a
// response. The last two rows select slice 0 first, so their empty lists show that the line itself
// was ignored, not that a controlled slice was lacking.
TEST(StatusProcessor, LinesByTheirFirstCharacter) {
    // clang-format off
    const Case cases[] = {
        {{}, {"C42|help"}, {"dispatch: help", "send: waveform response 42|0"}, "a command for the waveform"},
        {{}, {"C7|bogus word"}, {"dispatch: bogus word", "send: waveform response 7|1342177301"},
         "unknown command: RESULT_UNSUPPORTED in decimal"},
        {{}, {"C9|"}, {"send: waveform response 9|1342181375"}, "empty command text: RESULT_BAD_ARGUMENT"},
        {{}, {"C4294967296|help"}, {"print: Status Processor: malformed command frame"}, "number over 32 bits"},
        {{}, {"Cx|help"}, {"print: Status Processor: malformed command frame"}, "no number"},
        {{}, {"C12"}, {"print: Status Processor: malformed command frame"}, "no bar"},
        {{}, {"H1234ABCD"}, {"print: handle = 0x1234ABCD", "handle released"}, "handle"},
        {{}, {"Hzz"}, {"print: handle = 0x00000000", "handle released"}, "unparsable handle: 0, still released"},
        {{}, {"V1.2.30.4"}, {"print: version = 1.2.30.4"}, "version"},
        {{}, {"V1.256.99999.4"}, {"print: version = 1.255.255.4"}, "components clamp to a byte, none spills"},
        {{}, {"Vx"}, {"print: version = 0.0.0.0"}, "unparsable version starts from zero"},
        {{}, {"V3.1"}, {"print: version = 3.1.0.0"}, "missing components are zero"},
        {{}, {"M hello"}, {}, "message: ignored"},
        {{}, {"R5|0|x"}, {"route: R5|0|x"}, "response goes to routing"},
        {{}, {"Xfoo bar"}, {"print: Status Processor: unknown status Xfoo bar"}, "unknown kind"},
        {{"!select 0"}, {"S1 slice 0 mode=DSTR"}, {}, "status without a bar has no status text"},
        {{"!select 0"}, {"S1|radio slice=0"}, {}, "other status is ignored"},
    };
    // clang-format on
    check(cases, sizeof cases / sizeof cases[0]);
}

// A DSTR status yields a print, the receive settings and setSlice, while leaving DSTR yields only
// the print. In the row without an owner, the first line brings handle 0xB, which is adopted; the
// second brings 0xC and is therefore dropped, so its tx=1 prints nothing. In "tx=1 tx=junk" the
// second value does not parse and the 1 stands. A status with in_use=0 ends control, so the DSTR
// line after it has no effect.
TEST(StatusProcessor, SliceStatusOfTheControlledSliceOnly) {
    // clang-format off
    const Case cases[] = {
        {{}, {"S1|slice 0 mode=DSTR tx=1 in_use=1", "S1|interlock state=PTT_REQUESTED source=MIC"}, {},
         "before any slice command everything is ignored"},
        {{"!select 0 0xA"}, {"S1|slice 0 mode=DSTR client_handle=0xB"}, {}, "another owner's status"},
        {{"!select 0 0xA"}, {"S1|slice 0 mode=DSTR client_handle=0xA"},
         {"print: slice 0 is now in DSTR mode", rxSettings("0"), "engine: setSlice 0"}, "the owner's status"},
        {{"!select 0 0xA"}, {"S1|slice 0 mode=DSTR", "S1|slice 0 mode=DSTR"},
         {"print: slice 0 is now in DSTR mode", rxSettings("0"), "engine: setSlice 0",
          "print: slice 0 is now in DSTR mode", rxSettings("0"), "engine: setSlice 0"},
         "no handle is processed; every DSTR line re-sends the settings"},
        {{"!select 0"}, {"S1|slice 0 client_handle=0xB tx=0", "S1|slice 0 client_handle=0xC tx=1"},
         {"print: slice 0 is NOT the transmit slice"}, "without an owner the first handle seen sticks"},
        {{"!select 1"}, {"S1|slice 0 mode=DSTR"}, {}, "another slice"},
        {{"!select 0"}, {"S1|slice 00 mode=USB"}, {"print: slice 0 has left DSTR mode"}, "octal slice number 00"},
        {{"!select 0"}, {"S1|slice x mode=DSTR"}, {"print: Unable to parse slice number (x)"}, "bad slice number"},
        {{"!select 0"}, {"S1|slice 0"}, {}, "fewer than three words"},
        {{"!select 0"}, {"S1|slice 0 txant=1 mode=DSTRX"}, {"print: slice 0 has left DSTR mode"},
         "txant is not the tx field; DSTRX is not DSTR"},
        {{"!select 0"}, {"S1|slice 0 tx=1 tx=junk"}, {"print: slice 0 is the transmit slice"},
         "the last parsable occurrence counts"},
        {{"!select 0"}, {"S1|slice 0 in_use=0", "S1|slice 0 mode=DSTR"},
         {"print: slice 0 has been removed"}, "a removed slice is no longer controlled"},
        {{"!select 3000000000"}, {"S1|slice 3000000000 mode=DSTR"},
         {"print: slice 3000000000 is now in DSTR mode", rxSettings("3000000000"), "engine: setSlice 3000000000"},
         "slice numbers above 2^31 stay unsigned"},
    };
    // clang-format on
    check(cases, sizeof cases / sizeof cases[0]);
}

// The request's source decides who may start: SW needs a tx client handle equal to the owner, MIC
// starts for any client, and TUNE only prints that it is inhibited. The two 0x10 rows belong
// together: a handle sent with state=FOO is not kept, so the later SW request lacks one, while the
// same handle with PTT_REQUESTED starts. Leaving DSTR ends the transmission without reasserting
// the receive settings, since the slice no longer uses them; selecting another transmit slice does
// reassert them on slice 0.
TEST(StatusProcessor, TransmitControl) {
    // What ending a transmission produces while slice 0 is still in DSTR mode. The receive reset
    // comes last, after the settings and the slice are in place again.
    const std::vector<std::string> ended0 = {
        "print: D-STAR waveform transmit ended",
        "engine: transmitEnd",
        "print: reasserting D-STAR receive settings on slice 0",
        rxSettings("0"),
        "engine: setSlice 0",
        "engine: requestRxReset"};
    // UNKEY_REQUESTED produces only these two entries; the end sequence appended below follows
    // when READY arrives.
    std::vector<std::string> unkeyThenReady = {"print: D-STAR waveform unkey requested",
                                               "engine: transmitUnkey"};
    unkeyThenReady.insert(unkeyThenReady.end(), ended0.begin(), ended0.end());
    // clang-format off
    const Case cases[] = {
        {kOwnedSlice0, {"S1|interlock state=PTT_REQUESTED source=SW tx_client_handle=0xA"},
         {"print: D-STAR waveform transmit started", "engine: transmitStart"}, "software PTT of the owner"},
        {kOwnedSlice0, {"S1|interlock state=PTT_REQUESTED source=SW tx_client_handle=0xB"}, {},
         "software PTT of another client"},
        {kOwnedSlice0, {"S1|interlock state=PTT_REQUESTED source=TUNE tx_client_handle=0xA"},
         {"print: tune transmit requested - inhibiting D-STAR waveform TX"}, "tune"},
        {kOwnedSlice0, {"S1|interlock state=PTT_REQUESTED source=MIC tx_client_handle=0xB"},
         {"print: D-STAR waveform transmit started", "engine: transmitStart"}, "microphone, whatever the client"},
        {kOwnedSlice0, {"S1|interlock state=PTT_REQUESTED source=BOGUS tx_client_handle=0xA"}, {},
         "an unknown source never starts"},
        {kTransmitting, {"S1|interlock state=UNKEY_REQUESTED", "S1|interlock state=READY"}, unkeyThenReady,
         "unkey, then transmit ended, reassert, receive reset, in that order"},
        {kTransmitting, {"S1|slice 0 mode=USB"},
         {"print: slice 0 has left DSTR mode", "print: D-STAR waveform transmit ended", "engine: transmitEnd",
          "engine: requestRxReset"}, "leaving DSTR ends the transmission at once"},
        {kTransmitting, {"S1|interlock state=TRANSMITTING source=SW"}, {}, "already transmitting: nothing"},
        {kOwnedSlice0, {"S1|interlock state=UNKEY_REQUESTED"}, {}, "unkey while idle: nothing"},
        {{"!select 0 0x10", "S1|slice 0 mode=DSTR tx=1"},
         {"S1|interlock state=FOO tx_client_handle=0x10", "S1|interlock state=PTT_REQUESTED source=SW"}, {},
         "state=FOO changes nothing, not even the tx client"},
        {{"!select 0 0x10", "S1|slice 0 mode=DSTR tx=1"},
         {"S1|interlock state=PTT_REQUESTED source=SW tx_client_handle=0x10"},
         {"print: D-STAR waveform transmit started", "engine: transmitStart"},
         "the same with a known state starts"},
        {kTransmitting, {"!txsel 1 1"},
         {"print: authoritative TX selection: valid=1 slice=1 dstr=1", "print: D-STAR waveform transmit ended",
          "engine: transmitEnd", "print: reasserting D-STAR receive settings on slice 0", rxSettings("0"),
          "engine: setSlice 0", "engine: requestRxReset"}, "an explicit selection of another slice ends it"},
        {{"!select 0 0xA", "!txsel 0 1"}, {"S1|slice 0 tx=0", "S1|interlock state=PTT_REQUESTED source=MIC"},
         {"print: slice 0 is NOT the transmit slice", "print: D-STAR waveform transmit started",
          "engine: transmitStart"}, "after an explicit selection the tx field is ignored"},
        {{"!select 0 0xA", "!txsel none 0"}, {"S1|interlock state=PTT_REQUESTED source=MIC"}, {},
         "no transmit slice selected"},
    };
    // clang-format on
    check(cases, sizeof cases / sizeof cases[0]);
}

// Selecting a slice sends the receive settings and sets the engine's slice at once, without
// waiting for a DSTR status. In the last row the setup leaves a PTT request from SW that named no
// client; selecting the same slice and owner again repeats the settings but must not turn that
// request into a transmission.
TEST(StatusProcessor, SliceCommandEntryPoints) {
    // clang-format off
    const Case cases[] = {
        {{}, {"!select 2 0x1F"},
         {"print: controlled D-STAR slice=2 owner=0x0000001F", rxSettings("2"), "engine: setSlice 2"}, "with owner"},
        {{}, {"!select 2"},
         {"print: controlled D-STAR slice=2 owner=unknown/0x00000000", rxSettings("2"), "engine: setSlice 2"},
         "without owner"},
        {{}, {"!txsel none 0"}, {"print: authoritative TX selection: valid=0 slice=0 dstr=0"}, "clears the selection"},
        {{"!select 0 0xA", "S1|slice 0 mode=DSTR tx=1", "S1|interlock state=PTT_REQUESTED source=SW"},
         {"!select 0 0xA"}, {"print: controlled D-STAR slice=0 owner=0x0000000A", rxSettings("0"), "engine: setSlice 0"},
         "a pending SW request without the owner's handle does not start on re-selection"},
    };
    // clang-format on
    check(cases, sizeof cases / sizeof cases[0]);
}

// A command from the radio that is the slice command: it comes back into the Status Processor on
// the same thread, which must not hold any of its locks while it dispatches.
ServiceResult reentrantDispatch(char *text);
// Same order as kRecording, with only the dispatch entry replaced. The function is declared before
// the table and defined after it because each refers to the other.
const StatusActions kReentrant = {recordSend,   reentrantDispatch, recordRoute,
                                  recordHandle, recordStart,       recordUnkey,
                                  recordEnd,    recordReset,       recordSlice};

// The text is recorded but not parsed; slice 3 is fixed here to match the line in the test. Both
// calls pass kReentrant, so their effects land in the same transcript. A non-recursive lock held
// by the caller would typically make the test hang here rather than fail.
ServiceResult reentrantDispatch(char *text) {
    record(std::string("dispatch: ") + text);
    statusProcessor_selectControlledSlice(3, false, 0, &kReentrant);
    statusProcessor_applyTxSelection(true, 3, true, &kReentrant);
    return RESULT_OK;
}

// The line goes straight to the processor because runStep always uses kRecording, whose dispatch
// does not call back.
TEST(StatusProcessor, ACommandFromTheRadioMayRunTheSliceCommand) {
    statusProcessor_reset();
    startTranscript();
    char line[] = "C8|slice 3 tx_select 3 1";
    statusProcessor_processLine(line, &kReentrant);
    stopTranscript();
    // The effects of the nested calls stand between the dispatch and its response, because the
    // response carries the dispatch's result and can be sent only after it returns: RESULT_OK
    // becomes the 0 in "8|0".
    const std::vector<std::string> expected = {
        "dispatch: slice 3 tx_select 3 1",
        "print: controlled D-STAR slice=3 owner=unknown/0x00000000",
        rxSettings("3"),
        "engine: setSlice 3",
        "print: authoritative TX selection: valid=1 slice=3 dstr=1",
        "send: waveform response 8|0",
    };
    EXPECT_EQ(g_transcript, expected);
}

} // namespace
