// A real D-STAR transmission recorded by another receiver (bit errors, opposite polarity, 48 kHz
// 16-bit): the library's receive chains (decimator, then the plain demodulator or the
// improved receive chain, and the codec) must recover the radio header, the slow-data message and
// the slow-data header copy; with late entry on, also from a cut that starts after the radio
// header.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/decimate48.h"

using namespace codec_support;

namespace {

const std::string RECORDING = std::string(CORVANE_FIXTURE_DIR) + "/dstar_f1zil_1.dis";
constexpr size_t INPUT_RATE = 48000;

const char RF_HEADER[] =
    "flags=00,00,00 rpt2='F1ZIL  B' rpt1='F1ZIL  B' ur='CQCQCQ  ' my='F1NSR   ' sfx='ID51'";
const char SLOW_DATA_HEADER[] =
    "flags=40,00,00 rpt2='F1ZIL  G' rpt1='F1ZIL  B' ur='CQCQCQ  ' my='F1NSR   ' sfx='ID51'";
const char MESSAGE[] = "YANNICK ST RAPHAEL  ";

// The recording from `skipSeconds` on, as 24 kHz full-scale floats.
std::vector<float> recording24k(double skipSeconds) {
    std::vector<float> in;
    FILE *f = std::fopen(RECORDING.c_str(), "rb");
    if (!f)
        return in;
    uint8_t pair[2];
    while (std::fread(pair, 1, 2, f) == 2)
        in.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)) / 32768.0f);
    std::fclose(f);
    const size_t skip = static_cast<size_t>(skipSeconds * INPUT_RATE);
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(skip, in.size())));
    DStarDecimate48 decimator;
    dstarDecimate48_reset(&decimator);
    std::vector<float> out(in.size() / 2 + 1);
    out.resize(dstarDecimate48_process(&decimator, in.data(), in.size(), out.data()));
    return out;
}

struct Chain {
    const char *name;
    bool improved;
};
const Chain CHAINS[] = {{"plain chain", false}, {"improved chain", true}};

// The recording's polarity is the opposite of the demodulator's: the samples are negated.
RxLog decode(const Chain &chain, DStarCodec &codec, const std::vector<float> &samples) {
    return chain.improved ? feedChain(codec, DSTAR_RX_CHAIN_IMPROVED, samples, true)
                          : feedSamples(codec, samples, true);
}

bool contains(const std::vector<std::string> &list, const std::string &item) {
    for (const std::string &s : list) {
        if (s == item)
            return true;
    }
    return false;
}

TEST(Fixture, ReceiveChainFindsRadioHeaderMessageAndSlowDataHeader) {
    const std::vector<float> samples = recording24k(0.0);
    ASSERT_GT(samples.size(), 20u * 24000) << "fixture missing: " << RECORDING;
    for (const Chain &chain : CHAINS) {
        for (bool late : {false, true}) {
            SCOPED_TRACE(std::string(chain.name) + (late ? ", late entry on" : ", late entry off"));
            DStarCodec codec;
            initCodec(codec, late);
            const RxLog log = decode(chain, codec, samples);
            EXPECT_EQ(0, log.failures);
            ASSERT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(false));
            // The header sync is about 1.59 s in; the header is complete 660 bits later.
            const size_t headerBit = [&] {
                for (const Logged &l : log.entries) {
                    if (l.events.headerValid)
                        return l.bit;
                }
                return size_t{0};
            }();
            EXPECT_NEAR(1.59, (headerBit - 660.0) / 4800.0, 0.05);
            EXPECT_TRUE(contains(log.messages(), MESSAGE));
            EXPECT_TRUE(contains(log.headers(true), SLOW_DATA_HEADER));
            size_t exact = 0;
            for (const DStarSyncEvent &e : log.syncEvents())
                exact += e.kind == DSTAR_SYNC_EXACT;
            EXPECT_GE(exact, 45u); // about 47 found exactly by an independent decoder
            EXPECT_GT(log.voiceFrames(), 900u);
            EXPECT_EQ(0u, log.ends()) << "the recording stops mid-transmission";
        }
    }
}

// The recording carries its message only in the first superframe (frames 1 ... 8, 1.75 to 1.91 s)
// and the header copy in every later one. A 2 s cut therefore leaves the header copy only; a cut
// at 1.70 s loses the radio header but keeps the message superframe, which late entry must replay.
TEST(Fixture, LateEntryRecoversSlowDataAfterTheRadioHeaderWasCut) {
    const struct {
        double cutSeconds;
        bool messageExpected;
        const char *why;
    } cases[] = {
        {2.0, false, "radio header and message superframe cut: header copy from slow data"},
        {1.70, true, "radio header cut: the held-back first superframe gives the message"},
    };
    for (const auto &c : cases) {
        for (const Chain &chain : CHAINS) {
            SCOPED_TRACE(std::string(chain.name) + ": " + c.why);
            const std::vector<float> samples = recording24k(c.cutSeconds);
            ASSERT_GT(samples.size(), 18u * 24000) << "fixture missing: " << RECORDING;
            DStarCodec off;
            initCodec(off, false);
            const RxLog withoutLate = decode(chain, off, samples);
            EXPECT_EQ(0u, withoutLate.voiceFrames()) << "without late entry nothing is heard";
            EXPECT_TRUE(withoutLate.headers(false).empty());

            DStarCodec on;
            initCodec(on, true);
            const RxLog log = decode(chain, on, samples);
            EXPECT_EQ(0, log.failures);
            EXPECT_TRUE(log.headers(false).empty()) << "no radio header in the cut";
            EXPECT_TRUE(contains(log.headers(true), SLOW_DATA_HEADER));
            EXPECT_EQ(c.messageExpected, contains(log.messages(), MESSAGE));
            EXPECT_GT(log.voiceFrames(), 900u);
            EXPECT_EQ(0u, log.ends());
        }
    }
}

} // namespace
