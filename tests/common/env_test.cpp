// Settings from the environment: the boolean, unsigned and float rules as tables of texts, and the
// readers taking their text from a variable set through the platform layer.
#include "waveform/common/env.h"

#include <cmath>

#include <gtest/gtest.h>

#include "waveform/platform/process.h"

namespace {

// Each row whose first character decides the result has the opposite default, so a parser that
// just returned the default would fail it. "on" must read as false because its first character is
// the same as that of "off".
TEST(EnvParseBool, GoesByTheFirstCharacter) {
    struct Case {
        const char *text;
        bool defaultValue;
        bool expected;
        const char *why;
    };
    const Case cases[] = {
        {"0", true, false, "zero"},
        {"false", true, false, "f"},
        {"No", true, false, "N upper case"},
        {"off", true, false, "o is false, so off is false"},
        {"on", true, false, "o is false, so on is false too"},
        {"Off", true, false, "O upper case"},
        {"1", false, true, "one"},
        {"true", false, true, "t"},
        {"Yes", false, true, "Y upper case"},
        {"y", false, true, "y alone"},
        {"T", false, true, "T upper case"},
        {"x", true, true, "unknown keeps default true"},
        {"x", false, false, "unknown keeps default false"},
        {" 1", false, false, "leading blank is not a digit"},
        {"2", true, true, "other digit keeps default"},
        {"", true, true, "empty keeps default"},
        {"", false, false, "empty keeps default false"},
        {nullptr, true, true, "unset keeps default"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(env_parseBool(c.text, c.defaultValue), c.expected) << c.why;
}

// Malformed text and out-of-range numbers go different ways: a value that fits 32 bits is clamped,
// so 4294967295 gives 1000, while 4294967296 no longer fits and gives the default. The default 7
// differs from every clamped or parsed result in the table, so a fallback can't be mistaken for
// one.
TEST(EnvParseUnsigned, WholeDecimalTextClamped) {
    struct Case {
        const char *text;
        uint32_t expected;
        const char *why;
    };
    // Default 7, range [2, 1000].
    const Case cases[] = {
        {"5", 5, "plain"},
        {"0005", 5, "leading zeros are still decimal"},
        {"010", 10, "no octal"},
        {"1", 2, "clamped up to the minimum"},
        {"0", 2, "zero clamped up"},
        {"1001", 1000, "clamped down to the maximum"},
        {"4294967295", 1000, "largest value, clamped"},
        {"4294967296", 7, "overflow gives the default"},
        {"99999999999999999999", 7, "far overflow gives the default"},
        {" 5", 7, "leading blank"},
        {"5 ", 7, "trailing blank"},
        {"5x", 7, "trailing text"},
        {"+5", 7, "sign"},
        {"-5", 7, "negative"},
        {"0x10", 7, "no hexadecimal"},
        {"5.0", 7, "not an integer"},
        {"", 7, "empty"},
        {nullptr, 7, "unset"},
    };
    // The quotes in the failure message make a leading or trailing blank visible.
    for (const Case &c : cases)
        EXPECT_EQ(env_parseUnsigned(c.text, 7, 2, 1000), c.expected)
            << '"' << (c.text ? c.text : "(null)") << "\": " << c.why;
    // The table only sees this value clamped to 1000; with the full range the clamp changes
    // nothing, so the parsed number itself is checked.
    EXPECT_EQ(env_parseUnsigned("4294967295", 7, 0, UINT32_MAX), UINT32_MAX) << "full range";
}

// Only finite numbers are clamped: "1e30" becomes 4, but "1e999" and "inf" give 0.5, not the upper
// limit. The expected values are exact in binary, so plain equality is enough.
TEST(EnvParseFloat, WholeFiniteTextClamped) {
    struct Case {
        const char *text;
        float expected;
        const char *why;
    };
    // Default 0.5, range [-2, 4].
    const Case cases[] = {
        {"1.25", 1.25f, "plain"},
        {"-1.5", -1.5f, "negative inside the range"},
        {"3", 3.0f, "integer text"},
        {"2.5e-1", 0.25f, "exponent"},
        {"10", 4.0f, "clamped down"},
        {"-10", -2.0f, "clamped up"},
        {"1e30", 4.0f, "large but finite, clamped"},
        {"1e999", 0.5f, "overflows to infinity: default"},
        {"nan", 0.5f, "not a number"},
        {"NAN", 0.5f, "not a number, upper case"},
        {"inf", 0.5f, "infinite"},
        {"-infinity", 0.5f, "infinite, negative"},
        {" 1", 0.5f, "leading blank"},
        {"1 ", 0.5f, "trailing blank"},
        {"1.5x", 0.5f, "trailing text"},
        {"x", 0.5f, "no number"},
        {"", 0.5f, "empty"},
        {nullptr, 0.5f, "unset"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(env_parseFloat(c.text, 0.5f, -2.0f, 4.0f), c.expected)
            << '"' << (c.text ? c.text : "(null)") << "\": " << c.why;
}

// Both EnvRead tests share this variable, so each sets it before reading and leaves it removed at
// the end.
const char kVariable[] = "CORVANE_COMMON_TEST_SETTING";

TEST(EnvRead, ReadsTheVariableThroughTheSameRules) {
    // A failed set must stop the test, since the reads after it would see the previous value.
    ASSERT_TRUE(plat_envSet(kVariable, "yes"));
    EXPECT_TRUE(env_readBool(kVariable, false));
    ASSERT_TRUE(plat_envSet(kVariable, "off"));
    EXPECT_FALSE(env_readBool(kVariable, true));

    ASSERT_TRUE(plat_envSet(kVariable, "250"));
    EXPECT_EQ(env_readUnsigned(kVariable, 7, 0, 1000), 250u);
    // The range belongs to the call, not the variable: the same "250" now gives 100.
    EXPECT_EQ(env_readUnsigned(kVariable, 7, 0, 100), 100u) << "clamped";
    // The last character is the letter o, so the whole text is refused and 7 comes back, not 25.
    ASSERT_TRUE(plat_envSet(kVariable, "25o"));
    EXPECT_EQ(env_readUnsigned(kVariable, 7, 0, 1000), 7u);

    ASSERT_TRUE(plat_envSet(kVariable, "0.75"));
    EXPECT_EQ(env_readFloat(kVariable, 0.5f, 0.0f, 1.0f), 0.75f);
    // Clamping infinity would give 1.0; the expected 0.5 shows that the default is used.
    ASSERT_TRUE(plat_envSet(kVariable, "inf"));
    EXPECT_EQ(env_readFloat(kVariable, 0.5f, 0.0f, 1.0f), 0.5f);
    plat_envUnset(kVariable);
}

TEST(EnvRead, UnsetAndEmptyGiveTheDefault) {
    const char *values[] = {nullptr, ""}; // unset, then set to empty (which removes it)
    for (const char *value : values) {
        // Starting from "1" gives each removal something to remove. A value left behind would read
        // as true, 1 or 1.0 and fail the checks below that expect false, 42 and -1.0.
        ASSERT_TRUE(plat_envSet(kVariable, "1"));
        // The choice goes by the pointer, not the content, so the empty text still goes through
        // plat_envSet.
        ASSERT_TRUE(value ? plat_envSet(kVariable, value) : plat_envUnset(kVariable));
        const char *why = value ? "set empty" : "unset";
        EXPECT_TRUE(env_readBool(kVariable, true)) << why;
        EXPECT_FALSE(env_readBool(kVariable, false)) << why;
        EXPECT_EQ(env_readUnsigned(kVariable, 42, 0, 100), 42u) << why;
        EXPECT_EQ(env_readFloat(kVariable, -1.0f, -5.0f, 5.0f), -1.0f) << why;
    }
}

} // namespace
