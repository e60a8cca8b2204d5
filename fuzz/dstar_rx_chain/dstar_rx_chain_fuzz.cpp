// libFuzzer target: arbitrary bytes as discriminator samples for the receive chain.
//
// Byte 0 chooses the set-up: bits 0-1 the front end, bit 2 the soft header search, bit 3 late
// entry, bit 4 float samples (4 bytes each, any bit pattern: NaN, infinities, huge values) instead
// of signed 16-bit ones, bit 5 a chain and codec reset half-way, bit 6 every other sample through
// dstarRxChain_idle. Every result must be 0 or 1, every event record well-formed, and a position
// handed out must be a terminated line with a terminated locator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/rx_chain.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

float sampleAt(const uint8_t *data, size_t i, bool floats) {
    if (floats) {
        float f;
        std::memcpy(&f, data + 4 * i, 4);
        return f;
    }
    int16_t s;
    std::memcpy(&s, data + 2 * i, 2);
    return static_cast<float>(s) / 32768.0f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t front = static_cast<uint8_t>((mode & 3) % 3);
    const uint8_t tracking = front != DSTAR_RX_FRONT_PLAIN && (mode & 128) ? 1 : 0;
    DStarRxChainConfig config = {front, static_cast<uint8_t>((mode >> 2) & 1), tracking, tracking};
    DStarRxChain *chain = dstarRxChain_create(&config);
    check(chain != nullptr);
    static DStarCodec codec;
    dstarCodec_init(&codec);
    dstarCodec_setLateEntry(&codec, (mode & 8) != 0);
    check(dstarRxChain_prepareCodec(chain, &codec) == 0);
    const bool floats = (mode & 16) != 0;
    const size_t count = (size - 1) / (floats ? 4 : 2);
    for (size_t i = 0; i < count; ++i) {
        const float x = sampleAt(data + 1, i, floats);
        if ((mode & 32) && i == count / 2) {
            dstarRxChain_reset(chain);
            dstarCodec_rxReset(&codec);
        }
        if ((mode & 64) && (i & 1)) {
            dstarRxChain_idle(chain, x);
            continue;
        }
        DStarRxEvents events;
        const int result = dstarRxChain_process(chain, &codec, x, &events);
        check(result == 0 || result == 1);
        if (result == 1) {
            check(events.message[DSTAR_MESSAGE_CHARS] == 0);
            DStarPosition position;
            if (events.voiceValid && dstarCodec_takePosition(&codec, &position)) {
                check(std::memchr(position.sentence, 0, sizeof position.sentence) != nullptr);
                check(position.locator[6] == 0 || !position.valid);
                check(position.checksum <= DSTAR_CHECKSUM_MISSING);
            }
        }
        uint32_t weak = 0, slow = 0;
        dstarRxChain_slowDataQuality(chain, &weak, &slow);
        check(weak <= slow);
    }
    dstarRxChain_destroy(chain);
    return 0;
}
