// The command language: the tokeniser's word rules, the dispatcher and its table, the housekeeping
// commands' exact texts, and the slice command with its argument rules, each checked against the
// calls it makes into the status processor and the engine (recorded by command_fakes.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/service/command_fakes.h"
#include "tests/support/log_capture.h"
#include "waveform/common/log.h"
#include "waveform/common/result.h"
#include "waveform/service/command.h"

namespace {

// ---- Tokeniser ----

struct TokenCase {
    // Owned strings rather than plain pointers, because some cases are built at run time by
    // numberedWords().
    std::string text;
    // The room offered to the tokeniser, which may be smaller than the number of words in the
    // text. tokenize() holds 32 word pointers, so a case must not ask for more than 32.
    int maxWords;
    std::vector<std::string> words;
    const char *why;
};

// Runs the tokeniser on a private copy, because it writes terminators into the text it is given,
// and returns the words as strings that outlive that copy. If `after` is given, it receives the
// buffer as the tokeniser left it.
std::vector<std::string> tokenize(std::string text, int maxWords, std::string *after = nullptr) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char *words[32];
    int count = tokenizeCommand(buffer.data(), words, maxWords);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        // Each word must point into the buffer itself: the tokeniser cuts the text in place, so
        // its words live only as long as the text does.
        EXPECT_GE(words[i], buffer.data());
        EXPECT_LT(words[i], buffer.data() + buffer.size());
        result.emplace_back(words[i]);
    }
    // The bytes are taken by length, so terminators written between the words stay visible in the
    // result. The size minus one leaves out the terminator added above.
    if (after)
        after->assign(buffer.data(), buffer.size() - 1);
    return result;
}

// Joins the words with single blanks and leaves none at either end: 3 gives "w1 w2 w3", and 0
// gives an empty text.
std::string numberedWords(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? " w" : "w") + std::to_string(i);
    return text;
}

// The expected counterpart of numberedWords(). Comparing numberedWords(20) with firstWords(16)
// shows that the leading words are kept in order and w17 to w20 are dropped.
std::vector<std::string> firstWords(int count) {
    std::vector<std::string> words;
    for (int i = 1; i <= count; ++i)
        words.push_back(std::string("w") + std::to_string(i));
    return words;
}

// A quote opens a quoted word only where a word would begin. In a"b c the quote is an ordinary
// character and the blank still separates, giving a"b and c. In "abc"def the second quote ends the
// first word and def starts the next one without a blank between them. Quotes with nothing inside
// give no word at all, so an empty word cannot be written this way.
TEST(Tokenizer, Words) {
    // clang-format off
    const TokenCase cases[] = {
        {"",                        16, {},                      "empty text"},
        {" \t  \t",                 16, {},                      "blanks only"},
        {"help",                    16, {"help"},                "one word"},
        {"  a  b\tc ",              16, {"a", "b", "c"},         "spaces and tabs separate"},
        {"say \"hello world\"",     16, {"say", "hello world"},  "quotes group blanks"},
        {"\"a\tb\" c",              16, {"a\tb", "c"},           "a tab inside quotes"},
        {"a\"b c",                  16, {"a\"b", "c"},           "a quote inside a normal word"},
        {"\"abc\"def",              16, {"abc", "def"},          "closing quote ends the word"},
        {"\" \"x y\"",              16, {"x y"},                 "blanks and quotes before a quoted word"},
        {"\"open",                  16, {"open"},                "quoted word open at the end"},
        {"\"",                      16, {},                      "a lone quote"},
        {"\"\"",                    16, {},                      "two quotes and nothing"},
        {"\"a b\" c d",             16, {"a b", "c", "d"},       "ending a word leaves quoted mode"},
        {"x \"y",                   16, {"x", "y"},              "quote before the last word"},
        {"a b c",                   2,  {"a", "b"},              "cut at the maximum"},
        {numberedWords(16),         16, firstWords(16),          "sixteen words"},
        {numberedWords(20),         16, firstWords(16),          "twenty words: the first sixteen"},
        {"a b",                     0,  {},                      "no room"},
    };
    // clang-format on
    for (const TokenCase &c : cases)
        EXPECT_EQ(tokenize(c.text, c.maxWords), c.words) << c.why;
}

// With room for two words, c begins the word too many and is overwritten by a terminator, while
// the text behind it stays untouched. The seven bytes are a, NUL, b, NUL, NUL, blank, d. The
// expected string needs its explicit length because a plain literal would end at the first NUL.
TEST(Tokenizer, TextIsCutWhereTheWordTooManyBegins) {
    std::string after;
    tokenize("a b c d", 2, &after);
    // "a", "b" terminated; the third word cut at its first character.
    EXPECT_EQ(after, std::string("a\0b\0\0 d", 7));
}

// A null text or a null word array gives a count of zero, so a caller that loops over the count
// touches nothing.
TEST(Tokenizer, NullArguments) {
    char *words[2];
    char text[] = "a b";
    EXPECT_EQ(tokenizeCommand(nullptr, words, 2), 0);
    EXPECT_EQ(tokenizeCommand(text, nullptr, 2), 0);
}

// ---- Dispatcher and commands ----

struct Dispatched {
    // Stays at its starting value RESULT_FAILED when the command exits, because the exception
    // leaves the dispatcher before it can return a result.
    ServiceResult result;
    // Everything printed through the log during the dispatch, including the received line that
    // comes first.
    std::string output;
    // The recorded calls in the order they were made, so comparing the whole list also checks
    // their order.
    std::vector<std::string> calls;
    int exitCode; // -1: no exit
};

// Runs one line through the dispatcher from a fresh state: the fakes are reset so that no call
// carries over from an earlier line, and the log is captured in the result. An exit arrives as an
// ExitRequested exception, which lets the test process survive and look at the code.
Dispatched dispatch(const std::string &line, bool stationAccepted = true) {
    g_fakes = CommandFakes{};
    g_fakes.stationAccepted = stationAccepted;
    Dispatched d{RESULT_FAILED, "", {}, -1};
    log_setSink(logCapture_appendSink, &d.output);
    // The dispatcher takes a writable, terminated text, so the constant line is copied first.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    try {
        d.result = dispatchCommand(buffer.data());
    } catch (const ExitRequested &e) {
        d.exitCode = e.code;
    }
    // The sink writes into d, so it must be removed before d goes out of this function's hands.
    log_setSink(nullptr, nullptr);
    d.calls = g_fakes.calls;
    return d;
}

// The line appears exactly as it was given, leading blanks and all words included, and not as the
// tokeniser leaves it after writing its terminators.
std::string received(const std::string &line) {
    return "CMD Received = '" + line + "'\n";
}

// A line without words is not an error: the result is RESULT_OK, and the text for an unknown
// command must not appear.
TEST(Dispatcher, EmptyLinePrintsOnlyTheReceivedLine) {
    for (const char *line : {"", "   ", "\t"}) {
        Dispatched d = dispatch(line);
        EXPECT_EQ(d.result, RESULT_OK) << "'" << line << "'";
        EXPECT_EQ(d.output, received(line)) << "'" << line << "'";
    }
}

TEST(Dispatcher, HelpTextAndItsAlias) {
    const char *entries[] = {
        "b             Display banner",   "banner        Display the WaveForm banner",
        "cls           Clear screen",     "date          Display the Date",
        "exit          Exit the process", "quit          Exit the process",
        "time          Display the Time", "help|?        View this menu",
    };
    // The rows end in line feed and then carriage return, in that order. Each of the eight entries
    // appears twice in its row, in both columns, with two blanks between, so a new command changes
    // a whole row of the expected text.
    std::string expected = std::string(58, '=') + "\n\r";
    for (const char *entry : entries)
        expected += std::string(entry) + "  " + entry + "\n\r";
    // Then the slice command's three forms, the set form on two lines.
    expected +=
        "slice <n> set destination_rptr=R2 departure_rptr=R1 companion_call=UR own_call1=MY\n\r"
        "              own_call2=SFX message=TEXT [owner=N]  station to transmit (all six "
        "fields)\n\r"
        "slice <n> status                                    report the transmit station\n\r"
        "slice <n> tx_select <t>|none 0|1 [owner=N]          control slice n; t transmits "
        "(1: D-STAR)\n\r";

    Dispatched help = dispatch("help");
    EXPECT_EQ(help.result, RESULT_OK);
    EXPECT_EQ(help.output, received("help") + expected);
    // Only the received line may differ between the two spellings; the menu below it is compared
    // with the same expected text.
    Dispatched question = dispatch("?");
    EXPECT_EQ(question.result, RESULT_OK);
    EXPECT_EQ(question.output, received("?") + expected);
}

// The words exit2 and b2 show that a command must match as a whole and not just by its beginning.
// The exit code staying at -1 proves that exit2 did not end the process.
TEST(Dispatcher, CommandWordsAreCaseSensitive) {
    const char *unknown[] = {"HELP", "Help", "BANNER", "Slice 1 status", "exit2", "xyzzy", "b2"};
    for (const char *line : unknown) {
        Dispatched d = dispatch(line);
        EXPECT_EQ(d.result, RESULT_UNSUPPORTED) << line;
        EXPECT_EQ(d.output, received(line) + "I have no idea what you are talking about !!!\n")
            << line;
        EXPECT_TRUE(d.calls.empty()) << line;
        EXPECT_EQ(d.exitCode, -1) << line;
    }
}

TEST(Dispatcher, HousekeepingTexts) {
    struct Case {
        const char *line;
        std::string pattern; // the output after the received line, as a whole
        const char *why;
    } cases[] = {
        {"cls", "\\x1b\\[H\\x1b\\[2J", "cursor home, clear screen"},
        {"date", "[0-9]{4}-[1-9][0-9]?-[1-9][0-9]? \n", "year-month-day, no leading zeros"},
        {"time", "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z \n", "two digits each and a Z"},
        {"  time   extra words", "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z \n", "extra words ignored"},
    };
    for (const Case &c : cases) {
        Dispatched d = dispatch(c.line);
        EXPECT_EQ(d.result, RESULT_OK) << c.why;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. It has to stop the test on failure, because the substr() below throws when
        // the output is shorter than the received line.
        ASSERT_EQ(d.output.rfind(received(c.line), 0), 0u) << c.why;
        std::string rest = d.output.substr(received(c.line).size());
        // The pattern must cover the whole remainder, so a stray character before or after the
        // expected text fails as well. The seconds allow a leading 6 for a leap second.
        EXPECT_TRUE(std::regex_match(rest, std::regex(c.pattern))) << c.why << ": " << rest;
    }
}

// The result is not checked, since an exit never returns one. The third line shows that words
// after the command do not prevent the exit.
TEST(Dispatcher, ExitAndQuitSayGoodbyeAndEndWithCodeZero) {
    for (const char *line : {"exit", "quit", "exit now"}) {
        Dispatched d = dispatch(line);
        EXPECT_EQ(d.exitCode, 0) << line;
        EXPECT_EQ(d.output, received(line) + "\n\x1b[92m73 de WaveForm !!!\x1b[m\n") << line;
    }
}

// Splits at line feeds only, so a carriage return stays at the end of its line and can be checked:
// "a\r\nb" gives "a\r" and "b". A line feed at the very end adds no empty line.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST(Dispatcher, BannerLayout) {
    Dispatched b = dispatch("b");
    Dispatched banner = dispatch("banner");
    EXPECT_EQ(b.result, RESULT_OK);
    EXPECT_EQ(banner.result, RESULT_OK);
    // Both spellings must print the same banner. The received lines are cut off first because they
    // differ by the command word.
    ASSERT_EQ(b.output.substr(received("b").size()),
              banner.output.substr(received("banner").size()));

    std::vector<std::string> all = lines(b.output.substr(received("b").size()));
    ASSERT_GT(all.size(), 5u);
    EXPECT_EQ(all[0], "\x1b[92m*");
    const std::string edge(74, '*');
    // The number of lines above the box is not fixed here; the box is found by its green top edge,
    // and the checks below count rows from that index.
    size_t top = 0;
    while (top < all.size() && all[top] != "\x1b[92m" + edge + "\r")
        ++top;
    ASSERT_LT(top, all.size()) << "no green line of 74 asterisks";
    for (size_t i = 1; i < top; ++i)
        EXPECT_EQ(all[i].find('\r'), std::string::npos) << "the block before the box ends in \\n";
    // Guards the fixed offsets used below: without these rows the indexing would run past the
    // vector.
    ASSERT_LT(top + 12, all.size());
    EXPECT_EQ(all[top + 1], "*" + std::string(74, ' ') + "\r");
    // Five rows, top + 2 to top + 6, hold the lettering. They are checked for width, border and
    // character set, not for the exact picture, so the art may change within these limits.
    for (size_t row = top + 2; row < top + 7; ++row) {
        const std::string &art = all[row];
        EXPECT_EQ(art.size(), 77u) << "76 columns and \\r: " << art;
        EXPECT_EQ(art.front(), '*');
        EXPECT_EQ(art.substr(art.size() - 2), "*\r");
        EXPECT_EQ(art.find_first_not_of("* \r"), std::string::npos) << art;
    }
    EXPECT_EQ(all[top + 7], "*\r");
    EXPECT_EQ(all[top + 11], edge + "\r");
    // The day is padded with a blank, not a zero, as in "Jan  5 2024", which is why its first
    // place accepts a blank or 1 to 3.
    EXPECT_TRUE(std::regex_match(all[top + 12], std::regex("\x1b\\[92mBuild Date & Time: \x1b\\[m"
                                                           "[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                                                           "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\r")))
        << all[top + 12];
    ASSERT_LT(top + 15, all.size());
    EXPECT_EQ(all[top + 13], "\x1b[92mIP Address       : \x1b[m0.0.0.0\r");
    EXPECT_EQ(all[top + 14], "\x1b[92mType <help> for options\r");
    EXPECT_EQ(all[top + 15], "\r");
    // Counts the lines from the top edge to the colour reset, so nothing may be printed after that
    // reset.
    EXPECT_EQ(all.size(), top + 17);
    EXPECT_EQ(all[top + 16], "\x1b[m");
}

// ---- The slice command ----

struct SliceCase {
    std::string line;
    ServiceResult result;
    // The calls expected in exactly this order. An empty list means that the command was refused,
    // or did nothing, before reaching the processor or the engine.
    std::vector<std::string> calls;
    const char *why;
};

// Every line is dispatched on its own with fresh fakes, so the cases do not depend on each other's
// order. stationAccepted is the answer the faked engine gives when a station is set.
void checkSlice(const std::vector<SliceCase> &cases, bool stationAccepted = true) {
    for (const SliceCase &c : cases) {
        Dispatched d = dispatch(c.line, stationAccepted);
        EXPECT_EQ(d.result, c.result) << c.why << ": " << c.line;
        EXPECT_EQ(d.calls, c.calls) << c.why << ": " << c.line;
    }
}

const char SELECT_1[] = "selectControlledSlice 1";
const char CLEAR_TX[] = "applyTxSelection valid=0 slice=0 dstr=0";
// The engine receives the values as own_call1, own_call2, companion_call, departure_rptr,
// destination_rptr, message. That differs from the order in FIELDS, so a mix-up of two values
// would show here.
const char STATION[] = "dstarEngine_setStation 2 [W1AW][ID][CQCQCQ][W1AW  B][W1AW  G][hello there]";
// The quotes enclose the whole key=value word, because the tokeniser honours a quote only at the
// beginning of a word. Written as message="hello there", the field would fall apart into two
// words.
const char FIELDS[] = "\"destination_rptr=W1AW  G\" \"departure_rptr=W1AW  B\" "
                      "companion_call=CQCQCQ own_call1=W1AW own_call2=ID \"message=hello there\"";

// The slice number follows the C prefixes: 0x10 is 16, 010 is 8, and 08 is refused since 8 is no
// octal digit. The largest value is 4294967295; one more is refused, not wrapped to 0. "slice x
// bogus" shows the order of the checks: a bad number is an error, while an unknown sub-command
// alone returns RESULT_OK.
TEST(SliceCommand, WordsAndSliceNumber) {
    checkSlice({
        {"slice", RESULT_BAD_ARGUMENT, {}, "one word"},
        {"slice 1", RESULT_BAD_ARGUMENT, {}, "two words"},
        {"slice x status", RESULT_BAD_ARGUMENT, {}, "slice number not a number"},
        {"slice -1 status", RESULT_BAD_ARGUMENT, {}, "signed"},
        {"slice 1x status", RESULT_BAD_ARGUMENT, {}, "trailing text"},
        {"slice 08 status", RESULT_BAD_ARGUMENT, {}, "8 is not octal"},
        {"slice 4294967296 status", RESULT_BAD_ARGUMENT, {}, "over 32 bits"},
        {"slice x bogus", RESULT_BAD_ARGUMENT, {}, "the number is checked first"},
        {"slice 1 status", RESULT_OK, {"dstarEngine_reportTxStatus 1"}, "decimal"},
        {"slice 0x10 status", RESULT_OK, {"dstarEngine_reportTxStatus 16"}, "hexadecimal"},
        {"slice 010 status", RESULT_OK, {"dstarEngine_reportTxStatus 8"}, "octal"},
        {"slice 4294967295 status",
         RESULT_OK,
         {"dstarEngine_reportTxStatus 4294967295"},
         "unsigned 32 bits"},
        {"slice 1 bogus", RESULT_OK, {}, "unknown sub-command does nothing"},
        {"slice 1 STATUS", RESULT_OK, {}, "sub-commands are case-sensitive"},
    });
}

// The reply quotes the word as typed, 1x, and not the 1 that could be read from it.
TEST(SliceCommand, UnparsableSliceSaysSoInRed) {
    Dispatched d = dispatch("slice 1x status");
    EXPECT_EQ(d.output,
              received("slice 1x status") + "\x1b[91mUnable to parse slice number (1x)\x1b[m\n");
}

// All words are checked before the first call, so a refused line leaves no calls behind. A field
// must be present but may be empty: "message=" counts as given, while leaving the word out is an
// error. The station is set before the slice is controlled, and owner=0x1F is passed on as
// 0x0000001F.
TEST(SliceCommand, Set) {
    const std::string set = "slice 2 set ";
    checkSlice({
        {set + FIELDS, RESULT_OK, {STATION, "selectControlledSlice 2"}, "all six fields"},
        {set + "own_call2=ID own_call1=W1AW \"message=hello there\" companion_call=CQCQCQ "
               "owner=0x1F \"departure_rptr=W1AW  B\" \"destination_rptr=W1AW  G\"",
         RESULT_OK,
         {STATION, "selectControlledSlice 2 owner=0x0000001F"},
         "any order, owner among them"},
        {set + "destination_rptr= departure_rptr= companion_call= own_call1= own_call2= message=",
         RESULT_OK,
         {"dstarEngine_setStation 2 [][][][][][]", "selectControlledSlice 2"},
         "empty values are passed on"},
        {set + "destination_rptr=G departure_rptr=B companion_call=C own_call1=W1AW own_call2=ID",
         RESULT_BAD_ARGUMENT,
         {},
         "five of the six fields"},
        {set + FIELDS + " bogus=1", RESULT_BAD_ARGUMENT, {}, "an extra word of another key"},
        {set + FIELDS + " extra", RESULT_BAD_ARGUMENT, {}, "an extra word without ="},
        {set + FIELDS + " message=again", RESULT_BAD_ARGUMENT, {}, "a field twice"},
        {set + FIELDS + " owner=5 owner=6", RESULT_BAD_ARGUMENT, {}, "owner twice"},
        {set + FIELDS + " owner=0", RESULT_BAD_ARGUMENT, {}, "owner 0"},
        {set + FIELDS + " owner=", RESULT_BAD_ARGUMENT, {}, "owner without value"},
        {set + FIELDS + " owner=12z", RESULT_BAD_ARGUMENT, {}, "owner not a number"},
        {set + FIELDS + " owner", RESULT_BAD_ARGUMENT, {}, "owner without ="},
        {set + FIELDS + " Message=x", RESULT_BAD_ARGUMENT, {}, "keys are case-sensitive"},
    });
}

// Each slice command prints exactly one line after the received line: green for what it did, red
// for why it was refused (yellow for an unknown sub-command, which does nothing but is not an
// error for the radio).
TEST(SliceCommand, EveryRunSaysInOneLineWhatItDidOrWhy) {
    const std::string set = "slice 2 set ";
    // These are regular expressions, so the bracket of the colour code is escaped to keep it from
    // opening a character class.
    const std::string green = "\x1b\\[92m";
    const std::string red = "\x1b\\[91m";
    struct Case {
        std::string line;
        bool stationAccepted;
        ServiceResult result;
        std::string pattern; // the one line, colour codes included, without its line feed
    };
    // clang-format off
    const Case cases[] = {
        {"slice", true, RESULT_BAD_ARGUMENT, red + "slice refused: give a slice number and set, status or tx_select \\(see help\\)"},
        {"slice 1", true, RESULT_BAD_ARGUMENT, red + "slice refused: .*"},
        {"slice 1 bogus", true, RESULT_OK, "\x1b\\[93mslice 1: unknown sub-command \"bogus\" \\(set, status, tx_select\\); nothing done"},
        {"slice 1 status", true, RESULT_OK, green + "slice 1: transmit station reported to the radio.*"},
        {set + FIELDS, true, RESULT_OK,
         green + "slice 2: station set \\(own_call1=\"W1AW\" own_call2=\"ID\" companion_call=\"CQCQCQ\" "
         "departure_rptr=\"W1AW  B\" destination_rptr=\"W1AW  G\" message=\"hello there\"\\); slice 2 controlled"},
        {set + FIELDS + " owner=0x1F", true, RESULT_OK, green + "slice 2: station set .*; slice 2 controlled for owner 0x0000001F"},
        {set + "destination_rptr=G departure_rptr=B companion_call=C own_call1=W1AW", true, RESULT_BAD_ARGUMENT,
         red + "slice 2 set refused: missing own_call2=, message= \\(all six are needed: .*\\); nothing changed"},
        {set + FIELDS + " bogus=1", true, RESULT_BAD_ARGUMENT, red + "slice 2 set refused: \"bogus=1\" is not one of destination_rptr= .*; nothing changed"},
        {set + FIELDS + " message=again", true, RESULT_BAD_ARGUMENT, red + "slice 2 set refused: message= is given twice; nothing changed"},
        {set + FIELDS + " owner=0", true, RESULT_BAD_ARGUMENT, red + "slice 2 set refused: owner= must be a non-zero number.*"},
        {set + FIELDS, false, RESULT_BAD_ARGUMENT, red + "slice 2 set refused: the station was not accepted .*; nothing changed"},
        {"slice 1 tx_select none 0", true, RESULT_OK, green + "slice 1 controlled; no transmit slice"},
        {"slice 1 tx_select 3 1 owner=5", true, RESULT_OK, green + "slice 1 controlled for owner 0x00000005; transmit slice 3 \\(D-STAR\\)"},
        {"slice 1 tx_select 0x3 0", true, RESULT_OK, green + "slice 1 controlled; transmit slice 3 \\(not D-STAR\\)"},
        {"slice 1 tx_select none", true, RESULT_BAD_ARGUMENT, red + "slice 1 tx_select refused: the form is slice <n> tx_select .*; nothing changed"},
        {"slice 1 tx_select none 2", true, RESULT_BAD_ARGUMENT, red + "slice 1 tx_select refused: the D-STAR flag .* 0 or 1; nothing changed"},
        {"slice 1 tx_select none 0 other", true, RESULT_BAD_ARGUMENT, red + "slice 1 tx_select refused: owner= must be .*"},
        {"slice 1 tx_select bad 1", true, RESULT_BAD_ARGUMENT,
         red + "slice 1 controlled, but the transmit slice \"bad\" is not a number \\(or none\\); the transmit selection is unchanged"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Dispatched d = dispatch(c.line, c.stationAccepted);
        EXPECT_EQ(d.result, c.result) << c.line;
        const std::string head = received(c.line);
        ASSERT_EQ(d.output.compare(0, head.size(), head), 0) << c.line;
        // In these patterns a dot does not match a line feed, so even a case ending in .* fails if
        // the command prints a second line.
        std::string rest = d.output.substr(head.size());
        // The engine's own rejection line comes before the reply; the fake prints none.
        EXPECT_TRUE(std::regex_match(rest, std::regex(c.pattern + "\x1b\\[m\n")))
            << c.line << "\n  printed: " << rest;
    }
}

// The recorded list holds the station call alone, which proves that the engine was asked first and
// that its refusal stopped the slice from being controlled.
TEST(SliceCommand, SetRejectedByTheEngineChangesNothingElse) {
    checkSlice({{"slice 2 set " + std::string(FIELDS),
                 RESULT_BAD_ARGUMENT,
                 {STATION},
                 "no slice control after a rejected station"}},
               false);
}

// The word count, the D-STAR flag and the owner are checked before anything is called, but the
// transmit slice is read only after slice 1 has been controlled. Hence "bad 1" fails with SELECT_1
// already recorded, while "none 2" fails with no call. For none, the flag is still checked but
// then dropped: "none 1" is passed on as dstr=0.
TEST(SliceCommand, TxSelect) {
    checkSlice({
        {"slice 1 tx_select none 0", RESULT_OK, {SELECT_1, CLEAR_TX}, "controls 1, clears tx"},
        {"slice 1 tx_select none 1", RESULT_OK, {SELECT_1, CLEAR_TX}, "none ignores d"},
        {"slice 1 tx_select 3 1",
         RESULT_OK,
         {SELECT_1, "applyTxSelection valid=1 slice=3 dstr=1"},
         "D-STAR transmit slice"},
        {"slice 1 tx_select 0x3 0",
         RESULT_OK,
         {SELECT_1, "applyTxSelection valid=1 slice=3 dstr=0"},
         "other mode, hexadecimal"},
        {"slice 1 tx_select 3 0 owner=0x5",
         RESULT_OK,
         {"selectControlledSlice 1 owner=0x00000005", "applyTxSelection valid=1 slice=3 dstr=0"},
         "with an owner"},
        {"slice 1 tx_select none 0 owner=0", RESULT_BAD_ARGUMENT, {}, "owner 0"},
        {"slice 1 tx_select none 0 other", RESULT_BAD_ARGUMENT, {}, "sixth word not an owner"},
        {"slice 1 tx_select none 0 owner=x", RESULT_BAD_ARGUMENT, {}, "owner not a number"},
        {"slice 1 tx_select none", RESULT_BAD_ARGUMENT, {}, "four words"},
        {"slice 1 tx_select none 0 owner=5 x", RESULT_BAD_ARGUMENT, {}, "seven words"},
        {"slice 1 tx_select none 2", RESULT_BAD_ARGUMENT, {}, "d not 0 or 1"},
        {"slice 1 tx_select none 01", RESULT_BAD_ARGUMENT, {}, "d exactly 0 or 1"},
        {"slice 1 tx_select bad 1",
         RESULT_BAD_ARGUMENT,
         {SELECT_1},
         "bad transmit slice after the slice was taken"},
        {"slice 1 tx_select NONE 0", RESULT_BAD_ARGUMENT, {SELECT_1}, "none is exact"},
    });
}

} // namespace
