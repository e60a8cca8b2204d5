// Whole transmissions as discriminator samples.
#include "bench/support/air_samples.h"

#include <cstdint>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/gmsk.h"
#include "waveform/dstar/header.h"
#include "waveform/dstar/patterns.h"
#include "waveform/dstar/tx_frame.h"
#include "waveform/dstar/voice_frame.h"

// Collects the whole transmission as one bit stream first (preamble and header, voice frames,
// optional end pattern), then modulates it in a single pass, so no gap falls between the sections.
std::vector<float> airSamples_transmission(const AirTransmission &t) {
    DStarCodec codec;
    dstarCodec_init(&codec);
    dstarCodec_setStation(&codec, t.mycall, t.suffix, t.urcall, t.rpt1, t.rpt2, t.message);
    DStarTxHeader header;
    dstarCodec_buildTxHeader(&codec, &header);
    std::vector<uint8_t> bits(DSTAR_MAX_PREAMBLE_BITS + DSTAR_HEADER_STREAM_BITS);
    size_t length = 0;
    dstar_buildHeaderBits(header.sealedHeader, header.preambleBits, bits.data(), bits.size(),
                          &length);
    // The buffer was sized for the longest preamble; without this trim, unused zero bits would be
    // sent between the header and the first voice frame.
    bits.resize(length);
    for (size_t f = 0; f < t.frames; ++f) {
        uint8_t frame[DSTAR_VOICE_FRAME_BITS];
        dstar_buildTxFrameBits(&header, f, DSTAR_NULL_AMBE, frame, nullptr);
        bits.insert(bits.end(), frame, frame + sizeof frame);
    }
    if (t.endPattern) {
        uint8_t end[DSTAR_END_PATTERN_BITS];
        dstar_buildEndPattern(end);
        bits.insert(bits.end(), end, end + sizeof end);
    }
    GMSK_MOD *mod = gmskMod_create();
    // Paired with the negation at the end: both depend on throughRadio, and changing only one
    // flips the polarity of the result.
    mod->invert = t.throughRadio ? 1 : 0;
    const size_t modulated = bits.size() * GMSK_SAMPLES_PER_SYMBOL;
    std::vector<float> samples(modulated + t.tail, 0.0f);
    for (size_t i = 0; i < bits.size(); ++i)
        gmskMod_symbol(mod, bits[i], samples.data() + i * GMSK_SAMPLES_PER_SYMBOL,
                       GMSK_SAMPLES_PER_SYMBOL);
    // Runs after the last symbol and fills the samples past the modulated part; a tail of 240 adds
    // 10 ms at 24 kHz.
    if (t.tail > 0)
        gmskMod_flush(mod, samples.data() + modulated, static_cast<uint32_t>(t.tail));
    gmskMod_destroy(mod);
    if (t.throughRadio)
        for (float &x : samples)
            x = -x;
    return samples;
}
