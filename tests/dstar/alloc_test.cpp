// The D-STAR processing calls allocate nothing per sample, per bit or per header: every operator
// new in this test program is counted, and none may happen while samples go through the modem,
// the rate converters and the receive chains (decimator, demodulator or improved receive chain,
// codec with late entry on and off), nor while a header is coded.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dstar/codec_support.h"
#include "waveform/dstar/decimate48.h"
#include "waveform/dstar/fir_filter.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/rate_convert.h"
#include "waveform/dstar/rx_chain.h"

namespace {
// Tests compare differences of this count, not its absolute value, since the test framework
// allocates too. Constant initialisation makes it usable by any operator new that runs before
// main.
std::atomic<long> allocations{0};
}

// Replaces the global operator for the whole program. The count covers C++ allocations only: a
// direct call to malloc is not seen. Size 0 becomes 1 because malloc(0) may return null, which
// would be taken for a failure and throw.
void *operator new(std::size_t size) {
    allocations++;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Forwards instead of counting itself, so an array allocation counts once.
void *operator new[](std::size_t size) {
    return operator new(size);
}
// Reports failure by returning null; throwing from a noexcept function would end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    allocations++;
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept {
    return operator new(size, t);
}
// Must be replaced together with operator new, because the memory comes from malloc. Frees are not
// counted.
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
// Called only when a constructor throws inside a nothrow new expression.
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

using namespace codec_support;

namespace {

TEST(Allocation, ModemConvertersAndHeaderCodingAllocateNothing) {
    const long beforeCreate = allocations.load();
    GMSK_MOD *mod = gmskMod_create();
    GMSK_DEMOD *demod = gmskDemod_create();
    const float taps[3] = {0.25f, 0.5f, 0.25f};
    FirFilter *fir = firFilter_create(taps, 3);
    ASSERT_TRUE(mod && demod && fir);
    EXPECT_GT(allocations.load(), beforeCreate) << "the counter must see create's allocations";

    // 4800 symbols of 5 samples. All buffers get their final size before the count is taken, so
    // the calls under test have storage to write to.
    std::vector<float> samples(5 * 4800);
    // The converters get a pointer past the history slots, so the filter's older samples lie in
    // front of it in the same buffer.
    std::vector<float> down(DOWNSAMPLE_HISTORY + 480, 0.0f);
    std::vector<float> up(UPSAMPLE_HISTORY + 160, 0.0f);
    std::vector<float> speech(480);
    std::vector<uint8_t> stream(5475);
    uint8_t header[DSTAR_HEADER_BYTES];
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t decoded[DSTAR_HEADER_BYTES];
    DStarStationFields fields;
    char field[21];

    // From here to the matching check everything counts, including the expectations in between:
    // one that fails builds its message and can allocate as well.
    const long before = allocations.load();
    int bits = 0;
    // The data pattern repeats every 8 symbols as 0,4,4,4,4,0,0,0 (for i = 1, 7 & 4 is 4; for i =
    // 5, 35 & 4 is 0), so the demodulator sees both levels and transitions.
    for (int i = 0; i < 4800; ++i)
        gmskMod_symbol(mod, (i * 7) & 4, &samples[5 * i], 5);
    for (float x : samples)
        bits += gmskDemod_sample(demod, x) != GMSK_NO_BIT;
    for (int i = 0; i < 1000; ++i)
        firFilter_process(fir, samples[i]);
    gmskMod_reset(mod);
    gmskDemod_reset(demod);
    firFilter_reset(fir);
    // 50 blocks of 480 use up the 24000 samples exactly; the last block copies 23520 to 23999.
    for (int block = 0; block < 50; ++block) {
        std::copy(samples.begin() + 480 * block, samples.begin() + 480 * (block + 1),
                  down.begin() + DOWNSAMPLE_HISTORY);
        // 480 samples become 160, written where the next call expects its input, and that call
        // turns them back into 480.
        downsample24kTo8k(up.data() + UPSAMPLE_HISTORY, down.data() + DOWNSAMPLE_HISTORY, 160);
        upsample8kTo24k(speech.data(), up.data() + UPSAMPLE_HISTORY, 160);
    }
    EXPECT_TRUE(dstar_copyField(field, sizeof field, "n0call"));
    EXPECT_EQ(dstar_normalizeStation(field, "", nullptr, nullptr, "N0CALL B", "hello", &fields), 0);
    EXPECT_EQ(dstar_layoutHeader(&fields, header), 0);
    // Input and output are the same buffer: the header is sealed in place.
    EXPECT_EQ(dstar_sealHeader(header, header), 0);
    EXPECT_EQ(dstar_encodeHeader(header, coded), 0);
    EXPECT_EQ(dstar_decodeHeader(coded, decoded), 0);
    coded[3] ^= 0x5A;
    coded[40] ^= 0xFF;
    // The result is ignored on purpose. With 12 coded bits flipped (4 by 0x5A, 8 by 0xFF) only the
    // absence of allocations matters, not whether the header is recovered.
    dstar_decodeHeader(coded, decoded);
    size_t length = 0;
    EXPECT_EQ(dstar_buildHeaderBits(header, 4800, stream.data(), stream.size(), &length), 0);
    EXPECT_EQ(allocations.load(), before) << "a processing call allocated";
    // Guards against a pass without work: about 4800 bits are due, and the margin covers the
    // start-up.
    EXPECT_GT(bits, 4700);

    gmskMod_destroy(mod);
    gmskDemod_destroy(demod);
    firFilter_destroy(fir);
}

TEST(Allocation, ReceiveChainAllocatesNothingPerSampleOrBit) {
    // Two transmissions, one without its radio header (late entry), at 48 kHz.
    const DStarTxHeader tx = txHeader(Station{});
    std::vector<uint8_t> bits = transmissionBits(tx, 210);
    // Starts in the middle of a superframe of 21 frames, so its first frame sync is frame 21,
    // after 16 frames; 84 frames follow from there.
    const std::vector<uint8_t> late = voiceBits(tx, 5, 100);
    bits.insert(bits.end(), late.begin(), late.end());
    const std::vector<float> at24 = modulate(bits, true);
    std::vector<float> at48(at24.size() * 2);
    // Each sample is sent twice to double the rate, and negated to undo the inversion requested
    // from the modulator.
    for (size_t i = 0; i < at24.size(); ++i)
        at48[2 * i] = at48[2 * i + 1] = -at24[i];
    std::vector<float> decimated(at48.size() / 2 + 1);

    for (bool lateEntry : {false, true}) {
        SCOPED_TRACE(lateEntry ? "late entry on" : "late entry off");
        auto *codec = new DStarCodec;
        initCodec(*codec, lateEntry);
        GMSK_DEMOD *demod = gmskDemod_create();
        DStarDecimate48 decimator;
        dstarDecimate48_reset(&decimator);
        size_t frames = 0, headers = 0, messages = 0, ends = 0;

        const long before = allocations.load();
        for (size_t block = 0; block < at48.size(); block += 256) {
            const size_t n = std::min<size_t>(256, at48.size() - block);
            const size_t m =
                dstarDecimate48_process(&decimator, at48.data() + block, n, decimated.data());
            for (size_t i = 0; i < m; ++i) {
                const int bit = gmskDemod_sample(demod, decimated[i]);
                if (bit == GMSK_NO_BIT)
                    continue;
                DStarRxEvents events;
                // A refused bit leaves the events unwritten, so they must not be read.
                if (dstarCodec_rxBit(codec, static_cast<unsigned>(bit), &events) != 0)
                    continue;
                frames += events.voiceValid;
                headers += events.headerValid;
                messages += events.messageValid;
                ends += events.end;
            }
        }
        // Taken before the expectations below, which may allocate themselves.
        const long during = allocations.load() - before;

        EXPECT_EQ(0, during) << "allocations inside the receive loop";
        // The loop did real work: both transmissions (the second only with late entry).
        EXPECT_GE(frames, lateEntry ? 210u + 70u : 210u);
        // Ten superframes alternate between message and header, giving five slow-data headers
        // besides the radio header, and five messages.
        EXPECT_GE(headers, 1u + 5u);
        EXPECT_GE(messages, 5u);
        // Only the first transmission carries an end pattern.
        EXPECT_GE(ends, 1u);
        gmskDemod_destroy(demod);
        delete codec;
    }
    // The counter works: an allocation outside the loop is seen.
    const long before = allocations.load();
    auto *probe = new std::vector<int>(100);
    EXPECT_GT(allocations.load(), before);
    delete probe;
}

TEST(Allocation, ImprovedReceiveChainAllocatesNothingPerSampleOrBit) {
    // A transmission whose frame sync has two wrong bits (only the soft search finds its header),
    // then one without its radio header (late entry).
    const DStarTxHeader tx = txHeader(Station{});
    std::vector<uint8_t> bits = transmissionBits(tx, 105);
    // The frame sync follows the preamble directly, so both flipped bits lie inside it.
    bits[tx.preambleBits + 3] ^= 1;
    bits[tx.preambleBits + 8] ^= 1;
    const std::vector<uint8_t> late = voiceBits(tx, 5, 100);
    bits.insert(bits.end(), late.begin(), late.end());
    std::vector<float> samples = modulate(bits, true);
    for (float &x : samples)
        x = -x;

    auto *codec = new DStarCodec;
    initCodec(*codec, true);
    DStarRxChain *chain = dstarRxChain_create(&DSTAR_RX_CHAIN_IMPROVED);
    ASSERT_NE(nullptr, chain);
    size_t frames = 0, headers = 0, results = 0;
    const long before = allocations.load();
    for (float x : samples) {
        DStarRxEvents events;
        // 1 means a bit was decided and the events are filled in; 0 means no bit yet, and a
        // negative value is an error.
        if (dstarRxChain_process(chain, codec, x, &events) != 1)
            continue;
        ++results;
        frames += events.voiceValid;
        headers += events.headerValid;
    }
    dstarRxChain_reset(chain);
    const long during = allocations.load() - before;
    EXPECT_EQ(0, during) << "allocations inside the receive loop or the reset";
    EXPECT_GT(results, bits.size() - 10);
    EXPECT_GE(frames, 105u + 70u);
    // The first transmission holds two slow-data headers (superframes 1 and 3) and the late one
    // can add two; three are enough to pass.
    EXPECT_GE(headers, 1u + 3u) << "the radio header and slow-data copies";
    dstarRxChain_destroy(chain);
    delete codec;
}

} // namespace
