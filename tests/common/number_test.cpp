// Unsigned numbers in radio text: hexadecimal, octal and decimal words, whole word or nothing.
#include "waveform/common/number.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseRadioUnsigned, Table) {
    struct Case {
        const char *word;
        bool ok;
        uint32_t value;
        const char *why;
    };
    // The prefix picks the base: 0x or 0X means hexadecimal, another leading 0 means octal,
    // anything else decimal. So 017 is 1 * 8 + 7 = 15, and 08 fails instead of becoming 8. Each
    // base is tried at 4294967295, the largest uint32_t, and at one more, which must fail rather
    // than wrap to 0.
    const Case cases[] = {
        {"0x1F", true, 31, "hexadecimal"},
        {"0X1f", true, 31, "upper X, lower digits"},
        {"0xFFFFFFFF", true, 0xFFFFFFFFu, "largest hexadecimal"},
        {"0x100000000", false, 0, "hexadecimal overflow"},
        {"017", true, 15, "leading zero is octal"},
        {"0", true, 0, "zero alone"},
        {"00", true, 0, "octal zero"},
        {"08", false, 0, "8 is not an octal digit"},
        {"0x", false, 0, "prefix without digits"},
        {"0xG", false, 0, "not a hexadecimal digit"},
        {"12", true, 12, "decimal"},
        {"4294967295", true, 4294967295u, "largest decimal"},
        {"4294967296", false, 0, "decimal overflow"},
        {"037777777777", true, 0xFFFFFFFFu, "largest octal"},
        {"040000000000", false, 0, "octal overflow"},
        {"-1", false, 0, "no sign"},
        {"+1", false, 0, "no plus sign"},
        {" 1", false, 0, "leading blank"},
        {"1 ", false, 0, "trailing blank"},
        {"12a", false, 0, "trailing text"},
        {"1A", false, 0, "hex digit in a decimal word"},
        {"", false, 0, "empty word"},
    };
    for (const Case &c : cases) {
        // A pattern that no table row expects, so a failed parse that wrote a result, even 0, to
        // the output would show.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(parseRadioUnsigned(c.word, &value), c.ok) << '"' << c.word << "\": " << c.why;
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEFu)
            << '"' << c.word << "\": " << c.why << (c.ok ? "" : " (value must be left alone)");
    }
}

TEST(ParseRadioUnsigned, MissingArgumentsAreRefused) {
    uint32_t value = 5;
    EXPECT_FALSE(parseRadioUnsigned(nullptr, &value));
    // With no word to parse, the output keeps its old value, as it does for a malformed word.
    EXPECT_EQ(value, 5u);
    EXPECT_FALSE(parseRadioUnsigned("1", nullptr));
}

} // namespace
