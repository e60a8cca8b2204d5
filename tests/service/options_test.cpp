// Command-line parsing: both value forms, whole-name matching, last occurrence wins, values stored
// into the environment (an empty value removes the variable), and unknown arguments.
#include "waveform/service/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "waveform/common/log.h"
#include "waveform/platform/process.h"

namespace {

void captureSink(const char *text, size_t length, void *context) {
    static_cast<std::string *>(context)->append(text, length);
}

const char *const VARIABLES[] = {"CORVANE_DV_THUMBDV_SERIAL", "CORVANE_DSTAR_MYCALL",
                                 "CORVANE_DSTAR_MYCALL_SUFFIX", "CORVANE_DSTAR_MESSAGE",
                                 "TALV_RADIO_ADDRESS"};

struct Parsed {
    ServiceOptions options;
    std::string output;
};

Parsed parse(std::vector<const char *> args) {
    args.insert(args.begin(), "corvane-dv-waveform");
    Parsed p;
    log_setSink(captureSink, &p.output);
    p.options = serviceOptions_parse(static_cast<int>(args.size()), args.data());
    log_setSink(nullptr, nullptr);
    return p;
}

std::string env(const char *name) {
    std::string value;
    return plat_envGet(name, value) ? value : "<unset>";
}

class ServiceOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *v : VARIABLES)
            plat_envUnset(v);
    }
};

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
        EXPECT_EQ(p.options.backend, c.backend) << c.why;
        EXPECT_EQ(p.options.mode, c.mode) << c.why;
        EXPECT_EQ(p.options.underlyingMode, c.underlying) << c.why;
        EXPECT_EQ(p.options.waveformName, c.name) << c.why;
        EXPECT_EQ(p.output, "") << c.why;
    }
}

TEST_F(ServiceOptionsTest, StoredValuesGoToTheEnvironment) {
    plat_envSet("CORVANE_DSTAR_MYCALL", "INHERIT");
    Parsed p = parse({"--serial", "/dev/ttyUSB0", "--mycall-suffix=ABCD", "--message", "hi there"});
    EXPECT_EQ(env("CORVANE_DV_THUMBDV_SERIAL"), "/dev/ttyUSB0");
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL_SUFFIX"), "ABCD");
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "INHERIT")
        << "--mycall-suffix must not be taken for --mycall";
    EXPECT_EQ(env("CORVANE_DSTAR_MESSAGE"), "hi there");

    parse({"--mycall="});
    EXPECT_EQ(env("CORVANE_DSTAR_MYCALL"), "<unset>") << "an empty value removes the variable";
    parse({"--serial", "a", "--serial", "b"});
    EXPECT_EQ(env("CORVANE_DV_THUMBDV_SERIAL"), "b") << "the last occurrence wins";
}

TEST_F(ServiceOptionsTest, FlagsAndUnknownArguments) {
    struct Case {
        std::vector<const char *> args;
        bool console, probe;
        std::string output;
        const char *why;
    } cases[] = {
        {{"--console", "--probe-serial"}, true, true, "", "both flags"},
        {{"--console=1"},
         false,
         false,
         "Unknown parameter - '--console=1'\n",
         "flags match exactly"},
        {{"--mycallx", "A"},
         false,
         false,
         "Unknown parameter - '--mycallx'\nUnknown parameter - 'A'\n",
         "names match whole"},
        {{"--probe-serial", "--host"},
         false,
         true,
         "Unknown parameter - '--host'\n",
         "a valued option written last has no value"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.options.console, c.console) << c.why;
        EXPECT_EQ(p.options.probeSerial, c.probe) << c.why;
        EXPECT_EQ(p.output, c.output) << c.why;
    }
}

TEST_F(ServiceOptionsTest, KeptValueFallsBackToItsVariable) {
    plat_envSet("TALV_RADIO_ADDRESS", "radio.local");
    EXPECT_EQ(serviceOptions_orEnv("", "TALV_RADIO_ADDRESS"), "radio.local");
    EXPECT_EQ(serviceOptions_orEnv("10.1.1.1", "TALV_RADIO_ADDRESS"), "10.1.1.1");
    plat_envUnset("TALV_RADIO_ADDRESS");
    EXPECT_EQ(serviceOptions_orEnv("", "TALV_RADIO_ADDRESS"), "");
}

} // namespace
