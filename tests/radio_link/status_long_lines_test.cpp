// Status Processor over long status lines: a radio's full slice status carries 40 to 80 fields and
// the ones that matter (mode, tx, in_use, client_handle) may stand anywhere among them. Every field
// up to the line length limit counts; a line over the limit is not acted on at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "waveform/radio_link/status_processor_step.h"
#include "waveform/radio_link/traffic_cop_framing.h"

namespace {

// The effects of one step as text: messages without colour escapes, other effects by name.
std::vector<std::string> render(const StatusEffects &effects) {
    static const char *const kNames[] = {
        "message",  "rx settings", "set slice", "transmit start", "transmit unkey", "transmit end",
        "rx reset", "dispatch",    "respond",   "route response", "release handle",
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < effects.count; i++) {
        const StatusEffect &effect = effects.items[i];
        if (effect.kind != STATUS_EFFECT_MESSAGE) {
            out.push_back(kNames[effect.kind] + std::string(" ") +
                          std::to_string(effect.values[0]));
            continue;
        }
        char text[512];
        statusEffect_formatMessage(&effect, text, sizeof text);
        std::string plain;
        for (const char *p = text; *p; p++) {
            if (*p == '\x1b') {
                while (*p && *p != 'm')
                    p++;
                if (!*p)
                    break;
                continue;
            }
            if (*p != '\n')
                plain += *p;
        }
        out.push_back(plain);
    }
    return out;
}

// "S<handle>|<head> f0=v0 f1=v1 ..." with `field` as word `at` of the status text (word 0 is
// "slice" or "interlock"), realistic filler around it and `after` filler words behind it.
std::string statusLine(const std::string &head, const std::string &field, int at, int after) {
    std::string text = head;
    int words = 1;
    for (const char *p = head.c_str(); *p; p++)
        words += *p == ' ';
    for (; words < at; words++)
        text += " filler" + std::to_string(words) + "=" + std::to_string(words * 7);
    text += " " + field;
    for (int i = 0; i < after; i++)
        text += " trailing" + std::to_string(i) + "=1";
    return "S12AB34CD|" + text;
}

// A line of exactly `length` bytes whose last word is `field`.
std::string lineOfLength(const std::string &head, const std::string &field, size_t length) {
    std::string line = "S12AB34CD|" + head;
    const size_t tail = 1 + field.size();
    int i = 0;
    while (line.size() + tail < length) {
        std::string word = " pad" + std::to_string(i++) + "=";
        while (line.size() + word.size() + tail < length && word.size() < 24)
            word += 'x';
        if (line.size() + word.size() + tail > length)
            word.resize(length - tail - line.size());
        line += word;
    }
    return line + " " + field;
}

struct Step {
    std::string line;
    std::vector<std::string> expected;
    const char *why;
};

// Runs `line` after a slice command for slice 0 owned by 0xA.
std::vector<std::string> afterSelect(std::string line, StatusState *state) {
    *state = StatusState{};
    StatusEffects effects;
    statusStep_selectControlledSlice(state, 0, true, 0xA, &effects);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    statusStep_line(state, buffer.data(), &effects);
    return render(effects);
}

const std::vector<std::string> kDstr = {"slice 0 is now in DSTR mode", "rx settings 0",
                                        "set slice 0"};

TEST(StatusLongLines, SliceFieldsAnywhereInTheLine) {
    // clang-format off
    const Step cases[] = {
        {statusLine("slice 0", "mode=DSTR", 2, 40), kDstr, "mode at word 2 of a long line"},
        {statusLine("slice 0", "mode=DSTR", 17, 40), kDstr, "mode at word 17: past the command tokenizer's 16"},
        {statusLine("slice 0", "mode=DSTR", 60, 5), kDstr, "mode at word 60"},
        {statusLine("slice 0", "mode=DSTR", 90, 0), kDstr, "mode as word 90, the last"},
        {statusLine("slice 0 mode=DSTR", "tx=1", 60, 3),
         {"slice 0 is now in DSTR mode", "rx settings 0", "set slice 0", "slice 0 is the transmit slice"},
         "tx at word 60"},
        {statusLine("slice 0 mode=DSTR", "client_handle=0xB", 60, 3), {},
         "another client's handle at word 60 hides the whole line"},
        {statusLine("slice 0 mode=DSTR", "client_handle=0xA", 60, 3), kDstr,
         "the owner's handle at word 60"},
        {statusLine("slice 0 mode=DSTR", "in_use=0", 17, 30), {"slice 0 has been removed"},
         "in_use=0 at word 17 removes the slice"},
        {statusLine("slice 0", "mode=USB", 17, 10), {"slice 0 has left DSTR mode"}, "mode=USB at word 17"},
        {statusLine("slice 0 mode=DSTR", "mode=USB", 60, 3), {"slice 0 has left DSTR mode"},
         "the last of two mode fields counts, even at word 60"},
        {statusLine("slice 1", "mode=DSTR", 60, 3), {}, "another slice's long line"},
    };
    // clang-format on
    for (const Step &c : cases) {
        StatusState state;
        EXPECT_EQ(afterSelect(c.line, &state), c.expected) << c.why;
    }
}

TEST(StatusLongLines, InterlockFieldsAnywhereInTheLine) {
    struct Case {
        std::vector<std::string> lines;
        uint32_t pttRequest, txClientKnown, txClient, sourceClass;
        const char *why;
    };
    // clang-format off
    const Case cases[] = {
        {{statusLine("interlock", "state=PTT_REQUESTED", 1, 60)}, 1, 0, 0, TX_SOURCE_OTHER, "state at word 1"},
        {{statusLine("interlock", "state=PTT_REQUESTED", 17, 3)}, 1, 0, 0, TX_SOURCE_OTHER, "state at word 17"},
        {{statusLine("interlock", "state=PTT_REQUESTED", 60, 3)}, 1, 0, 0, TX_SOURCE_OTHER, "state at word 60"},
        {{statusLine("interlock state=PTT_REQUESTED", "source=SW", 60, 0)}, 1, 0, 0, TX_SOURCE_SW,
         "source at word 60"},
        {{statusLine("interlock state=TRANSMITTING", "tx_client_handle=0x7", 60, 2)}, 1, 1, 7, TX_SOURCE_OTHER,
         "tx_client_handle at word 60"},
        {{statusLine("interlock tx_client_handle=0x7", "state=FOO", 60, 2)}, 0, 0, 0, TX_SOURCE_OTHER,
         "an unknown state at word 60 still voids the line"},
    };
    // clang-format on
    for (const Case &c : cases) {
        StatusState state = {};
        StatusEffects effects;
        for (const std::string &line : c.lines) {
            std::vector<char> buffer(line.begin(), line.end());
            buffer.push_back('\0');
            statusStep_line(&state, buffer.data(), &effects);
        }
        EXPECT_EQ(state.tx.pttRequest, c.pttRequest) << c.why;
        EXPECT_EQ(state.tx.txClientKnown, c.txClientKnown) << c.why;
        EXPECT_EQ(state.tx.txClient, c.txClient) << c.why;
        EXPECT_EQ(state.tx.sourceClass, c.sourceClass) << c.why;
    }
}

TEST(StatusLongLines, TheLineLengthLimit) {
    const size_t limit = LINE_MAX_LENGTH;
    // clang-format off
    const Step cases[] = {
        {lineOfLength("slice 0", "mode=DSTR", limit), kDstr, "a line of exactly the limit: its last field counts"},
        {lineOfLength("slice 0", "mode=DSTR", limit - 1), kDstr, "one byte under the limit"},
        {lineOfLength("slice 0", "mode=DSTR", limit + 1),
         {"Status Processor: status line over 8191 bytes ignored"}, "one byte over: not acted on"},
        {lineOfLength("slice 0", "mode=DSTR", 3 * limit),
         {"Status Processor: status line over 8191 bytes ignored"}, "far over"},
    };
    // clang-format on
    for (const Step &c : cases) {
        ASSERT_GT(c.line.size(), limit - 2) << c.why;
        StatusState state;
        EXPECT_EQ(afterSelect(c.line, &state), c.expected) << c.why;
    }
    // The builder makes lines of the length asked for.
    EXPECT_EQ(lineOfLength("slice 0", "mode=DSTR", limit).size(), limit);
    EXPECT_EQ(lineOfLength("slice 0", "mode=DSTR", limit + 1).size(), limit + 1);
}

TEST(StatusLongLines, QuotedValuesKeepTheirBlanks) {
    // A quoted word with blanks is one word, as with commands; fields after it are still found.
    StatusState state;
    const std::string line =
        statusLine("slice 0 \"rx_ant=ANT 1\" \"tx_ant=ANT 2\"", "mode=DSTR", 40, 2);
    EXPECT_EQ(afterSelect(line, &state), kDstr);
    EXPECT_TRUE(state.dstar.active);
}

} // namespace
