// quoteArgument and buildCommandLine: the quoting that the Windows splitter undoes.
#include "updater/platform/processes.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/updater/platform/split_command_line.h"
#endif

namespace CorvaneSDR::updater {
namespace {

// Checks the exact text quoteArgument gives for a table of inputs and the line buildCommandLine
// joins from such words. The exact-text test and the Windows round trip share the table, so a new
// row is covered by both. The round trip lets the system split the built line again and compares
// the words with the inputs, not with the expected texts.
struct QuoteCase {
    std::wstring input;
    std::wstring expected;
    const char *why;
};

// Backslashes matter only before a quote. One before an inner quote is doubled and one more
// escapes the quote, three in all; two give five. At the end of a quoted word the closing quote
// follows, so one becomes two, but no extra one is added.
const QuoteCase quoteCases[] = {
    {L"C:\\Apps\\Radio\\CorvaneSDR.exe", L"C:\\Apps\\Radio\\CorvaneSDR.exe",
     "no blank, tab or quote: unchanged"},
    {L"C:\\dir\\", L"C:\\dir\\", "trailing backslash without blank: unchanged"},
    {L"--update-selftest", L"--update-selftest", "option word: unchanged"},
    {L"", L"\"\"", "empty argument: two quotes"},
    {L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\"", "blank: quoted, inner backslashes kept"},
    {L"a\tb", L"\"a\tb\"", "tab: quoted"},
    {L"a\"b", L"\"a\\\"b\"", "embedded quote: escaped"},
    {L"a\\\"b", L"\"a\\\\\\\"b\"", "backslash before a quote: doubled plus one"},
    {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\"", "two backslashes before a quote: four plus one"},
    {L"C:\\my dir\\", L"\"C:\\my dir\\\\\"", "trailing backslash inside quotes: doubled"},
    {L"C:\\my dir\\\\", L"\"C:\\my dir\\\\\\\\\"", "two trailing backslashes: four"},
    {L"a b\\c", L"\"a b\\c\"", "backslash before another character: unchanged"},
    {L"\"", L"\"\\\"\"", "a lone quote"},
};

TEST(QuoteArgument, QuotesExactlyAsTheSplitterExpects) {
    for (const QuoteCase &c : quoteCases) {
        EXPECT_EQ(quoteArgument(c.input), c.expected) << c.why;
    }
}

#ifdef _WIN32
TEST(QuoteArgument, RoundTripsThroughCommandLineToArgvW) {
    std::vector<std::wstring> arguments;
    for (const QuoteCase &c : quoteCases) {
        arguments.push_back(c.input);
    }
    const std::wstring line =
        buildCommandLine(L"C:\\Program Files\\Radio\\CorvaneSDR.exe", arguments);
    const std::vector<std::wstring> split = test::splitCommandLine(line);
    // The program is element 0, hence one more than the arguments. This must be an ASSERT, since
    // the loop below indexes `split` by that count.
    ASSERT_EQ(split.size(), arguments.size() + 1)
        << "the line was: " << std::string(line.begin(), line.end());
    EXPECT_EQ(split[0], L"C:\\Program Files\\Radio\\CorvaneSDR.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The arguments were added in table order, so index i also finds the reason of the row.
        EXPECT_EQ(split[i + 1], arguments[i]) << quoteCases[i].why;
    }
}
#endif

TEST(BuildCommandLine, JoinsTheQuotedProgramAndArgumentsWithSingleBlanks) {
    // Quotes go only around the words that hold a blank; the option between them stays bare, and
    // forward slashes are kept.
    EXPECT_EQ(buildCommandLine(L"C:/Apps/My Radio/CorvaneSDR.exe",
                               {L"--update-selftest", L"C:/state dir/selftest-2.4.1.txt"}),
              L"\"C:/Apps/My Radio/CorvaneSDR.exe\" --update-selftest "
              L"\"C:/state dir/selftest-2.4.1.txt\"");
    EXPECT_EQ(buildCommandLine(L"C:/Apps/CorvaneSDR.exe", {}), L"C:/Apps/CorvaneSDR.exe")
        << "no arguments: the program alone, no trailing blank";
}

} // namespace
} // namespace CorvaneSDR::updater
