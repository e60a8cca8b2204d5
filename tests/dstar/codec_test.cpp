// DStarCodec: station settings, transmit header, per-bit receive events and a whole transmission
// through the modulator and demodulator.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/codec.h"

using namespace codec_support;

namespace {

const char RF_HEADER[] =
    "flags=40,00,00 rpt2='N0RPT  G' rpt1='N0RPT  B' ur='CQCQCQ  ' my='N0CALL  ' sfx='ABCD'";

TEST(CodecRoundTrip, ModulatedTransmissionGivesHeaderMessageFramesAndEnd) {
    // 5 superframes: message, header, message, header, message.
    const DStarTxHeader tx = txHeader(Station{});
    const std::vector<float> samples = modulate(transmissionBits(tx, 105), true);
    DStarCodec codec;
    initCodec(codec);
    // The modulator sends bit 1 positive (engine default), the radio's receiver flips it.
    const RxLog log = feedSamples(codec, samples, true);
    EXPECT_EQ(0, log.failures);
    EXPECT_EQ(std::vector<std::string>{RF_HEADER}, log.headers(false));
    EXPECT_EQ((std::vector<std::string>{RF_HEADER, RF_HEADER}), log.headers(true));
    EXPECT_EQ((std::vector<std::string>(3, "Hello from the tests")), log.messages());
    EXPECT_EQ(105u, log.voiceFrames());
    const std::vector<DStarSyncEvent> syncs = log.syncEvents();
    ASSERT_EQ(5u, syncs.size());
    for (const DStarSyncEvent &e : syncs) {
        EXPECT_EQ(DSTAR_SYNC_EXACT, e.kind);
        EXPECT_EQ(0, e.offset);
        EXPECT_EQ(0, e.distance);
    }
    EXPECT_EQ(1u, log.ends());
}

} // namespace
