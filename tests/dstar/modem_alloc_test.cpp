// The per-sample and per-header operations never allocate: this executable replaces the global
// operator new with a counting one and runs every processing call between two readings of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "waveform/dstar/fir_filter.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/rate_convert.h"

namespace {
// Atomic because operator new can be called from any thread. Relaxed order is enough, as the count
// guards no other data.
std::atomic<long> g_allocations{0};

// Counts the request even if it fails. A size of zero is raised to 1 because malloc(0) may return
// null, which the throwing forms below would take for exhausted memory.
void *countedAlloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size ? size : 1);
}
} // namespace

// Replacements must be global, outside any namespace, and then serve the whole executable,
// including the test framework. The throwing forms may not return null; the nothrow forms pass it
// on.
void *operator new(size_t size) {
    void *p = countedAlloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t size) {
    void *p = countedAlloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return countedAlloc(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return countedAlloc(size);
}
// Every delete form is replaced too, since memory obtained from malloc must go back through free.
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete[](void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t) noexcept {
    free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    free(p);
}

namespace {

// Creates objects and buffers first, then makes the processing calls between two counter readings.
// Everything between the readings counts, including the test macros: a failing check builds a
// message and can upset the final comparison as well.
TEST(DstarModemAlloc, ProcessingCallsNeverAllocate) {
    const long beforeCreate = g_allocations.load();
    GMSK_MOD *mod = gmskMod_create();
    GMSK_DEMOD *demod = gmskDemod_create();
    const float taps[3] = {0.25f, 0.5f, 0.25f};
    FirFilter *fir = firFilter_create(taps, 3);
    ASSERT_TRUE(mod && demod && fir);
    // If the create functions did not go through operator new, the comparison at the end could
    // hold without proving anything.
    EXPECT_GT(g_allocations.load(), beforeCreate) << "the counter must see create's allocations";

    // One second of signal: 4800 symbols of 5 samples. All vectors are sized here because their
    // own allocations would otherwise be counted.
    std::vector<float> samples(5 * 4800);
    // The converters get a pointer just behind the history, so the filter can reach back to
    // earlier samples within the same buffer.
    std::vector<float> down(DOWNSAMPLE_HISTORY + 480, 0.0f);
    std::vector<float> up(UPSAMPLE_HISTORY + 160, 0.0f);
    std::vector<float> speech(480);
    std::vector<uint8_t> stream(5475);
    uint8_t header[DSTAR_HEADER_BYTES];
    uint8_t coded[DSTAR_CODED_HEADER_BYTES];
    uint8_t decoded[DSTAR_HEADER_BYTES];
    DStarStationFields fields;
    char field[21];

    const long before = g_allocations.load();
    int bits = 0;
    // The expression gives 0 or 4 in the repeating pattern 0, 4, 4, 4, 4, 0, 0, 0, so the signal
    // has both changes and runs.
    for (int i = 0; i < 4800; ++i)
        gmskMod_symbol(mod, (i * 7) & 4, &samples[5 * i], 5);
    for (float x : samples)
        bits += gmskDemod_sample(demod, x) != GMSK_NO_BIT;
    for (int i = 0; i < 1000; ++i)
        firFilter_process(fir, samples[i]);
    gmskMod_reset(mod);
    gmskDemod_reset(demod);
    firFilter_reset(fir);
    // 50 blocks of 480 use up the 24000 samples exactly. Each block shrinks to 160 samples and
    // grows back to 480.
    for (int block = 0; block < 50; ++block) {
        std::copy(samples.begin() + 480 * block, samples.begin() + 480 * (block + 1),
                  down.begin() + DOWNSAMPLE_HISTORY);
        downsample24kTo8k(up.data() + UPSAMPLE_HISTORY, down.data() + DOWNSAMPLE_HISTORY, 160);
        upsample8kTo24k(speech.data(), up.data() + UPSAMPLE_HISTORY, 160);
    }
    EXPECT_TRUE(dstar_copyField(field, sizeof field, "n0call"));
    EXPECT_EQ(dstar_normalizeStation(field, "", nullptr, nullptr, "N0CALL B", "hello", &fields), 0);
    EXPECT_EQ(dstar_layoutHeader(&fields, header), 0);
    // Input and output are the same buffer, so sealing in place is covered as well.
    EXPECT_EQ(dstar_sealHeader(header, header), 0);
    EXPECT_EQ(dstar_encodeHeader(header, coded), 0);
    EXPECT_EQ(dstar_decodeHeader(coded, decoded), 0);
    // Damaging the coded header sends the decoder through data with errors. Its result is ignored,
    // as only the allocation count matters there.
    coded[3] ^= 0x5A;
    coded[40] ^= 0xFF;
    dstar_decodeHeader(coded, decoded);
    size_t length = 0;
    EXPECT_EQ(dstar_buildHeaderBits(header, 4800, stream.data(), stream.size(), &length), 0);
    EXPECT_EQ(g_allocations.load(), before) << "a processing call allocated";
    // Shows that the demodulator really produced bits from the 4800 symbols, with some margin for
    // its start.
    EXPECT_GT(bits, 4700);

    gmskMod_destroy(mod);
    gmskDemod_destroy(demod);
    firFilter_destroy(fir);
}

} // namespace
