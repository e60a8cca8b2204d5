// The command line and the job built from it.
#include "updater/main/job_builder.h"
#include "updater/main/options.h"

#include <gtest/gtest.h>

namespace CorvaneSDR::updater {
namespace {

using Words = std::vector<std::wstring>;

// Each row is checked against the whole parsed result, so an extra option fails a row just as a
// missing one does. The parser reads left to right, and a name consumes the word after it before
// that word can be judged. In the row with --install, --staged and C:\S, --install takes --staged
// as its value, which leaves C:\S in a name position, where a plain word is dropped.
TEST(ParseCommandLine, FlagsPairsAndIgnoredWords) {
    struct Case {
        Words arguments;
        std::map<std::wstring, std::wstring> options;
        bool repair;
        bool restart;
        const char *why;
    } cases[] = {
        // clang-format off
        // arguments                                    options                                            repair restart why
        {{L"--protocol", L"1", L"--install", L"C:\\A"}, {{L"--protocol", L"1"}, {L"--install", L"C:\\A"}}, false, false, "name and value pairs"},
        {{L"--version", L"1", L"--version", L"2"},      {{L"--version", L"2"}},                            false, false, "a later occurrence replaces the earlier value"},
        {{L"--restart", L"word", L"--repair"},          {},                                                true,  true,  "flags take no value; the word after --restart is ignored"},
        {{L"--install"},                                {},                                                false, false, "an option as the last word has no value"},
        {{L"--install", L"--staged", L"C:\\S"},         {{L"--install", L"--staged"}},                     false, false, "a value is taken verbatim even when it starts with --; the folder is then ignored"},
        {{L"--install", L"--restart"},                  {{L"--install", L"--restart"}},                    false, false, "a flag's text in a value position is the value"},
        {{L"-x", L"1", L"plain", L"--", L"v"},          {{L"--", L"v"}},                                   false, false, "single dashes and plain words are ignored; -- alone is a name"},
        {{L"--Protocol", L"1"},                         {{L"--Protocol", L"1"}},                           false, false, "names are case-sensitive: stored as written"},
        // clang-format on
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's reason
    // tells which one failed.
    for (const Case &c : cases) {
        const CommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.options, c.options) << c.why;
        EXPECT_EQ(parsed.repair, c.repair) << c.why;
        EXPECT_EQ(parsed.restart, c.restart) << c.why;
    }
    // Since a missing option reads as empty, optionValue cannot tell an absent option from one
    // given as an empty word. Code that needs the difference has to look in the options map.
    EXPECT_EQ(optionValue(parseCommandLine({}), L"--protocol"), L"") << "missing reads as empty";
}

// Saturation matters because 4294967296 is 2^32: in 32 bits it would wrap to 0, the same result as
// text without digits. A caller that gets 0 cannot tell an unreadable id from a literal zero.
TEST(ParseProcessId, UnsignedDecimalWithSaturation) {
    struct Case {
        std::wstring text;
        std::uint32_t expected;
        const char *why;
    } cases[] = {
        {L"4242", 4242, "plain"},
        {L"  \t17", 17, "leading white space skipped"},
        {L"12abc", 12, "stops at the first non-digit"},
        {L"abc", 0, "no leading digits"},
        {L"-5", 0, "a sign is not a digit"},
        {L"", 0, "empty"},
        {L"4294967295", 4294967295u, "largest value"},
        {L"4294967296", 4294967295u, "one too large saturates"},
        {L"123456789012345678901234567890", 4294967295u, "far too large saturates"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseProcessId(c.text), c.expected) << c.why;
    }
}

TEST(NarrowVersion, KeepsTheLowEightBitsOfEachUtf16Unit) {
    EXPECT_EQ(narrowVersion(L"2.4.1-beta"), "2.4.1-beta");
    EXPECT_EQ(narrowVersion(L"2.4\u00e9"), "2.4\xe9") << "Latin-1 characters keep their code";
    // The cut keeps only the low byte: 0x0132 becomes 0x32, the digit 2, and 0x0134 becomes 0x34,
    // the digit 4. Different wide texts can therefore give the same version, so a check made
    // before the cut does not cover the result.
    EXPECT_EQ(narrowVersion(L"\u0132.\u0134"), "2.4") << "higher characters lose their top byte";
}

// The check works on narrowed bytes and refuses control characters, separators, colons and double
// dots, even where the dots sit inside a single name. Bytes above 0x7f must pass: where char is
// signed, 0xe9 is negative, so a plain comparison with the blank would wrongly count it as a
// control character.
TEST(IsSafeVersion, RefusesWhatCouldLeaveTheStateFolder) {
    struct Case {
        std::string version;
        bool safe;
        const char *why;
    } cases[] = {
        {"2.4.1", true, "ordinary version"},
        {"2.4.1-beta+build 7", true, "blanks and signs are file-name characters"},
        {"2.4\xe9", true, "8-bit text"},
        {"../evil", false, "parent element"},
        {"2..4", false, "two dots"},
        {"a/b", false, "slash"},
        {"a\\b", false, "backslash"},
        {"C:x", false, "drive colon"},
        {"2.4\n", false, "line feed"},
        // clang-format off
        {std::string("2\0" "4", 3), false, "zero byte"},
        // clang-format on
        {"2\x7f", false, "delete character"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isSafeVersion(c.version), c.safe) << c.why;
    }
}

// A complete command line that installJobFrom accepts, so a test that changes one option knows
// what caused a refusal. The blank before 77 and the trailing backslash on the install folder are
// deliberate: they show that the id is parsed and the path is left alone.
Words installWords() {
    return {L"--protocol", L"1",     L"--wait-pid",  L" 77",       L"--install", L"C:\\Apps\\R\\",
            L"--staged",   L"C:\\S", L"--state-dir", L"C:\\state", L"--version", L"2.4.1"};
}

TEST(InstallJobFrom, TakesTheOptionsUnchangedWithFixedLimits) {
    Words words = installWords();
    // The words before it form complete pairs, so the flag lands in a name position and is not
    // swallowed as a value.
    words.push_back(L"--restart");
    UpdateJob job;
    std::uint32_t pid = 0;
    ASSERT_TRUE(installJobFrom(parseCommandLine(words), job, pid));
    EXPECT_EQ(job.install, std::filesystem::path(L"C:\\Apps\\R\\")) << "not normalised";
    EXPECT_EQ(job.staged, std::filesystem::path(L"C:\\S"));
    EXPECT_EQ(job.stateDir, std::filesystem::path(L"C:\\state"));
    // The client's name is a fixed relative path; no option supplies it. The same holds for the
    // three limits below.
    EXPECT_EQ(job.clientExe, std::filesystem::path("CorvaneSDR.exe"));
    EXPECT_EQ(job.version, "2.4.1");
    EXPECT_TRUE(job.restart);
    EXPECT_EQ(pid, 77u);
    EXPECT_EQ(job.waitTimeout, 300000);
    EXPECT_EQ(job.renameTimeout, 30000);
    EXPECT_EQ(job.selfTestTimeout, 60000);
}

TEST(InstallJobFrom, RefusesMissingOrEmptyOptionsAndUnsafeVersions) {
    const std::wstring required[] = {L"--wait-pid", L"--install", L"--staged", L"--state-dir",
                                     L"--version"};
    for (const std::wstring &name : required) {
        CommandLine commandLine = parseCommandLine(installWords());
        UpdateJob job;
        std::uint32_t pid = 0;
        // Each round starts from a fresh, complete command line, so exactly one required option is
        // absent here. The assignment below puts the same key back with an empty value, and both
        // forms must be refused.
        commandLine.options.erase(name);
        EXPECT_FALSE(installJobFrom(commandLine, job, pid))
            << "without " << std::string(name.begin(), name.end());
        commandLine.options[name] = L"";
        EXPECT_FALSE(installJobFrom(commandLine, job, pid))
            << "empty " << std::string(name.begin(), name.end());
    }
    // The last two entries contain no separator as wide text: 0x012f narrows to 0x2f, a slash, and
    // 0x015c to 0x5c, a backslash. They are refused only if installJobFrom tests the version after
    // narrowing it, so that order must be kept.
    const std::wstring unsafe[] = {L"..\\..\\x", L"a/b", L"C:", L"\u012f", L"\u015c"};
    for (const std::wstring &version : unsafe) {
        CommandLine commandLine = parseCommandLine(installWords());
        commandLine.options[L"--version"] = version;
        UpdateJob job;
        std::uint32_t pid = 0;
        EXPECT_FALSE(installJobFrom(commandLine, job, pid))
            << "unsafe version, also when only the cut to 8 bits makes it a separator";
    }
}

} // namespace
} // namespace CorvaneSDR::updater
