// Command-line parsing: both value forms, whole-name matching, last occurrence wins, values stored
// into the environment (an empty value removes the variable), unknown arguments, missing values,
// and the help printed from the option table.
#include "waveform/service/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "waveform/common/log.h"
#include "waveform/platform/process.h"

namespace {

// Runs the option parser and the help printer and checks the returned options, the process
// environment and the text sent to the log. Each parser run gets its own log capture, while the
// environment is read back separately afterwards. The environment belongs to the whole process, so
// these variables are removed before each test. Within one test, a later run still sees what an
// earlier one stored, and some checks build on that.
const char *const VARIABLES[] = {"CORVANE_DV_THUMBDV_SERIAL", "CORVANE_DSTAR_MYCALL",
                                 "CORVANE_DSTAR_MYCALL_SUFFIX", "CORVANE_DSTAR_MESSAGE",
                                 "TALV_RADIO_ADDRESS"};

// One parser run: the options it returned and the log text it produced, which is empty if the
// parser had no complaint.
struct Parsed {
    ServiceOptions options;
    std::string output;
};

// Takes the list by value because the program name is inserted at index 0, as in a real argv:
// {"--host", "a"} gives a count of 3. Unlike the argv of main, the array has no null pointer
// behind its last element, so the parser must stop by the count alone.
Parsed parse(std::vector<const char *> args) {
    args.insert(args.begin(), "corvane-dv-waveform");
    Parsed p;
    log_setSink(logCapture_appendSink, &p.output);
    p.options = serviceOptions_parse(static_cast<int>(args.size()), args.data());
    // Detached before returning, because the sink holds a pointer into the local result.
    log_setSink(nullptr, nullptr);
    return p;
}

// The marker makes a missing variable distinguishable from one that exists with some other value.
std::string env(const char *name) {
    std::string value;
    return plat_envGet(name, value) ? value : "<unset>";
}

// Clearing happens before each test and not after it, so a test may leave variables behind, but
// none may count on inheriting them.
class ServiceOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *v : VARIABLES)
            plat_envUnset(v);
    }
};

// Each row compares all five kept fields, so a value that lands in the wrong field fails as well
// as one that is lost. In "--backend=x=y" only the first equals sign separates, which gives the
// value "x=y".
TEST_F(ServiceOptionsTest, KeptValues) {
    struct Case {
        std::vector<const char *> args;
        std::string host, backend, mode, underlying, name;
        const char *why;
    } cases[] = {
        {{"--host", "10.0.0.2"}, "10.0.0.2", "", "", "", "", "two-argument form"},
        {{"--ip=10.0.0.3"}, "10.0.0.3", "", "", "", "", "--ip is --host, one-argument form"},
        {{"--host", "a", "--ip", "b"}, "b", "", "", "", "", "the last occurrence wins"},
        {{"--vocoder", "--mode"}, "", "--mode", "", "", "", "the next argument is the value"},
        {{"--backend=x=y"}, "", "x=y", "", "", "", "the value is the rest of the argument"},
        {{"--mode", "DSTR", "--underlying-mode=DFM", "--waveform-name", "CorvaneDStar"},
         "",
         "",
         "DSTR",
         "DFM",
         "CorvaneDStar",
         "registration triple"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.options.host, c.host) << c.why;
        // --vocoder and --backend are two names for this one field.
        EXPECT_EQ(p.options.backend, c.backend) << c.why;
        EXPECT_EQ(p.options.mode, c.mode) << c.why;
        EXPECT_EQ(p.options.underlyingMode, c.underlying) << c.why;
        EXPECT_EQ(p.options.waveformName, c.name) << c.why;
        EXPECT_EQ(p.output, "") << c.why;
    }
}

TEST_F(ServiceOptionsTest, StoredValuesGoToTheEnvironment) {
    // --mycall is a prefix of --mycall-suffix, so a parser that matched prefixes would overwrite
    // this value with "ABCD".
    plat_envSet("CORVANE_DSTAR_MYCALL", "INHERIT");
    Parsed p = parse({"--serial", "/dev/ttyUSB0", "--mycall-suffix=ABCD", "--message", "hi there"});
    EXPECT_EQ(env("CORVANE_DV_THUMBDV_SERIAL"), "/dev/ttyUSB0");
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL_SUFFIX"), "ABCD");
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "INHERIT")
        << "--mycall-suffix must not be taken for --mycall";
    EXPECT_EQ(env("CORVANE_DSTAR_MESSAGE"), "hi there");

    // The variable still holds "INHERIT" from above, so the check proves a removal and not just an
    // absence.
    parse({"--mycall="});
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "<unset>") << "an empty value removes the variable";
    parse({"--serial", "a", "--serial", "b"});
    EXPECT_EQ(env("CORVANE_DV_THUMBDV_SERIAL"), "b") << "the last occurrence wins";
}

// The output is compared exactly, which fixes the number and order of the complaints. "--mycallx"
// followed by "A" gives two of them, because an unknown name does not take the next argument as
// its value.
TEST_F(ServiceOptionsTest, FlagsAndUnknownArguments) {
    struct Case {
        std::vector<const char *> args;
        bool console, probe;
        std::string output;
        const char *why;
    } cases[] = {
        // clang-format off
        // args                                console probe  output
        {{"--console", "--probe-serial"},      true,   true,  "",
         "both flags"},
        {{"--console=1"},                      false,  false, "Unknown parameter - '--console=1'\n",
         "flags match exactly"},
        {{"--mycallx", "A"},                   false,  false, "Unknown parameter - '--mycallx'\nUnknown parameter - 'A'\n",
         "names match whole"},
        {{"--probe-serial", "--host"},         false,  true,  "missing value for --host\n",
         "a valued option written last has no value"},
        {{"--bogus", "--console", "--ip"},     true,   false, "Unknown parameter - '--bogus'\nmissing value for --ip\n",
         "parsing goes on past an unknown argument; the alias is named as written"},
        {{"--console", "--waveform-name"},     true,   false, "missing value for --waveform-name\n",
         "the last option of the table"},
        {{"--host=", "--console"},             true,   false, "",
         "an empty value is a value"},
        // clang-format on
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.options.console, c.console) << c.why;
        EXPECT_EQ(p.options.probeSerial, c.probe) << c.why;
        EXPECT_EQ(p.output, c.output) << c.why;
    }
}

// A missing value leaves what was there: the kept value of an earlier occurrence, and the
// inherited variable of a stored option.
TEST_F(ServiceOptionsTest, MissingValueChangesNothing) {
    // The second --host stands last and has no value, so it is reported without clearing the
    // field.
    Parsed p = parse({"--host", "10.0.0.9", "--host"});
    EXPECT_EQ(p.output, "missing value for --host\n");
    EXPECT_EQ(p.options.host, "10.0.0.9") << "the earlier value stays";

    plat_envSet("CORVANE_DSTAR_MYCALL", "INHERIT");
    p = parse({"--serial", "a", "--mycall"});
    EXPECT_EQ(p.output, "missing value for --mycall\n");
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "INHERIT") << "the inherited variable stays";
    // The option before the incomplete one has already taken effect: a missing value at the end
    // does not undo it.
    EXPECT_EQ(env("CORVANE_DV_THUMBDV_SERIAL"), "a");

    // --mycall consumes "--host" as its value, so no --host option remains that could be reported
    // as lacking one.
    p = parse({"--mycall", "--host"});
    EXPECT_EQ(p.output, "") << "an option name after a valued option is its value";
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "--host");
}

// The parser only sets the flags and prints nothing for them; the help text comes from a separate
// call. Short flags are not combined either, so "-hv" is one unknown argument.
TEST_F(ServiceOptionsTest, HelpAndVersionFlags) {
    struct Case {
        std::vector<const char *> args;
        bool help, version;
        std::string output;
        const char *why;
    } cases[] = {
        // clang-format off
        // args                             help   version output
        {{"--help"},                        true,  false,  "", "--help"},
        {{"-h"},                            true,  false,  "", "-h is --help"},
        {{"--version"},                     false, true,   "", "--version"},
        {{"--vocoder", "--help"},           false, false,  "", "a value that looks like a flag is a value"},
        {{"--help=1", "--version", "-hv"},  false, true,   "Unknown parameter - '--help=1'\nUnknown parameter - '-hv'\n",
         "flags match exactly"},
        // clang-format on
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.options.help, c.help) << c.why;
        EXPECT_EQ(p.options.version, c.version) << c.why;
        EXPECT_EQ(p.output, c.output) << c.why;
    }
}

// Every option is listed with the variable it feeds ("sets") or stands beside ("else"), on the
// option's own line or the one after it.
TEST_F(ServiceOptionsTest, HelpNamesEveryOptionWithItsVariable) {
    std::string help;
    log_setSink(logCapture_appendSink, &help);
    serviceOptions_printHelp();
    log_setSink(nullptr, nullptr);
    std::vector<std::string> lines;
    // Only text that ends in a line feed becomes a line. For "a\nb\n" the pairs of start and end
    // are 0,1 and 2,3; the search from 4 then finds nothing and the loop ends.
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(help.substr(start, end - start));
    // Stops the test here if the help is empty, since lines[0] would otherwise be read out of
    // range.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: corvane-dv-waveform [options]");

    // The entry of an option: its line (starting "  " + names) and the continuation lines.
    auto entry = [&](const std::string &names) {
        for (size_t i = 0; i < lines.size(); i++) {
            // A reverse search limited to position 0 is a prefix test. The space after the names
            // demands that they end there, so a longer list of names does not match.
            if (lines[i].rfind("  " + names + " ", 0) != 0)
                continue;
            std::string text = lines[i];
            // A continuation line is indented by at least four spaces. An option line has two
            // spaces and then a dash, so the next entry ends this loop.
            for (size_t k = i + 1; k < lines.size() && lines[k].rfind("    ", 0) == 0; k++)
                text += " " + lines[k];
            return text;
        }
        // An empty text means the option was not found, which the caller reports together with the
        // whole help.
        return std::string();
    };
    struct Case {
        const char *names;
        const char *variable; // "" for a flag
    } cases[] = {
        {"--help, -h", ""},
        {"--version", ""},
        {"--console", ""},
        {"--probe-serial", ""},
        {"--host, --ip HOST", "else TALV_RADIO_ADDRESS"},
        {"--serial PORT", "sets CORVANE_DV_THUMBDV_SERIAL"},
        {"--vocoder, --backend NAME", "else CORVANE_DV_VOCODER"},
        {"--mycall CALL", "sets CORVANE_DSTAR_MYCALL"},
        {"--mycall-suffix TEXT", "sets CORVANE_DSTAR_MYCALL_SUFFIX"},
        {"--urcall CALL", "sets CORVANE_DSTAR_URCALL"},
        {"--rpt1 CALL", "sets CORVANE_DSTAR_RPT1"},
        {"--rpt2 CALL", "sets CORVANE_DSTAR_RPT2"},
        {"--message TEXT", "sets CORVANE_DSTAR_MESSAGE"},
        {"--mode MODE", "else CORVANE_DV_MODE"},
        {"--underlying-mode MODE", "else CORVANE_DV_UNDERLYING_MODE"},
        {"--waveform-name NAME", "else CORVANE_DV_WAVEFORM_NAME"},
    };
    for (const Case &c : cases) {
        std::string text = entry(c.names);
        EXPECT_NE(text, "") << c.names << " is not listed\n" << help;
        // The line feed anchors the search at the end of the entry: "sets CORVANE_DSTAR_MYCALL" is
        // not found in an entry that ends in "CORVANE_DSTAR_MYCALL_SUFFIX". For a flag the search
        // text is the line feed alone and matches any entry, so those rows only check that the
        // flag is listed.
        std::string variableWithEnd = std::string(c.variable) + "\n";
        EXPECT_NE((text + "\n").find(variableWithEnd), std::string::npos)
            << c.names << ": " << text;
    }
    // The length is counted in bytes and without the line feed, so each line fits an 80-column
    // terminal with a column to spare.
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 79u) << line;
    // These names may stand anywhere in the help, not in a particular option's entry.
    for (const char *variable :
         {"THUMBDV_SERIAL", "CORVANE_DV_FAIL_FAST", "CORVANE_DSTAR_VERBOSE_DIAG",
          "CORVANE_DSTAR_TX_PREAMBLE_MS", "CORVANE_DSTAR_CAPTURE_RX_META_PATH"})
        EXPECT_NE(help.find(variable), std::string::npos) << variable;
}

// Covers the three outcomes: an empty value takes the variable, a given value wins although the
// variable is set, and with neither the result is empty.
TEST_F(ServiceOptionsTest, KeptValueFallsBackToItsVariable) {
    plat_envSet("TALV_RADIO_ADDRESS", "radio.local");
    EXPECT_EQ(serviceOptions_orEnv("", "TALV_RADIO_ADDRESS"), "radio.local");
    EXPECT_EQ(serviceOptions_orEnv("10.1.1.1", "TALV_RADIO_ADDRESS"), "10.1.1.1");
    plat_envUnset("TALV_RADIO_ADDRESS");
    EXPECT_EQ(serviceOptions_orEnv("", "TALV_RADIO_ADDRESS"), "");
}

} // namespace
