// libFuzzer target: arbitrary bytes as received bits for dstarCodec_rxBit.
//
// Byte 0 chooses the set-up: bit 0 late entry, bit 1 a valid radio header in front (so the voice
// state is reached), bit 2 token mode (0xFF stands for a voice frame sync, 0xFE for the end
// pattern, so syncs at any distance are easy to reach), bit 3 a receive reset half-way. Bytes 1
// to 3 give the sync policy. The rest are bits, lowest first. Every result must be 0 and every
// event record well-formed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/dstar/codec.h"
#include "waveform/dstar/patterns.h"

namespace {

DStarCodec codec;

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void pushBit(unsigned bit) {
    DStarRxEvents events;
    check(dstarCodec_rxBit(&codec, bit, &events) == 0);
    check(events.voiceLate <= events.voiceValid); // a held frame comes with its voice
    check(events.message[DSTAR_MESSAGE_CHARS] == 0);
    if (events.syncEventValid) {
        check(events.syncEvent.kind >= DSTAR_SYNC_EXACT &&
              events.syncEvent.kind <= DSTAR_SYNC_LOST);
        check(events.syncEvent.distance <= DSTAR_NO_DISTANCE);
        check(events.syncEvent.frameIndex < DSTAR_SUPERFRAME_FRAMES);
    }
    if (events.syncFrame)
        check(events.voiceValid);
    check(codec.rx.frameBitCount <= DSTAR_VOICE_FRAME_BITS + DSTAR_VOICE_SYNC_BITS);
    check(codec.rx.state <= DSTAR_RX_VOICE);
}

void pushPattern(const uint8_t *bits, size_t count) {
    for (size_t i = 0; i < count; ++i)
        pushBit(bits[i]);
}

const uint8_t *headerStream(size_t *length) {
    static uint8_t bits[64 + DSTAR_HEADER_STREAM_BITS];
    static size_t built = 0;
    if (built == 0) {
        DStarCodec tx;
        dstarCodec_init(&tx);
        dstarCodec_setStation(&tx, "N0CALL", "FUZZ", nullptr, "N0RPT  B", "N0RPT  G", "fuzz");
        dstarCodec_setPreambleBits(&tx, 64);
        DStarTxHeader header;
        check(dstarCodec_buildTxHeader(&tx, &header) == 0);
        check(dstar_buildHeaderBits(header.sealedHeader, 64, bits, sizeof bits, &built) == 0);
    }
    *length = built;
    return bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t options = data[0];
    dstarCodec_init(&codec);
    const uint8_t realign = data[3] % 25;
    const DStarRxSyncPolicy policy{static_cast<uint8_t>(data[1] % 25), data[2],
                                   static_cast<uint8_t>(realign != 0), realign};
    check(dstarCodec_setRxSyncPolicy(&codec, &policy) == 0);
    check(dstarCodec_setLateEntry(&codec, options & 1) == 0);
    if (options & 2) {
        size_t length = 0;
        const uint8_t *bits = headerStream(&length);
        pushPattern(bits, length);
        check(codec.rx.state == DSTAR_RX_VOICE);
    }
    const bool tokens = options & 4;
    const size_t resetAt = (options & 8) ? 4 + (size - 4) / 2 : size;
    for (size_t i = 4; i < size; ++i) {
        if (i == resetAt)
            dstarCodec_rxReset(&codec);
        if (tokens && data[i] == 0xFF) {
            pushPattern(DSTAR_VOICE_FRAME_SYNC, DSTAR_VOICE_SYNC_BITS);
        } else if (tokens && data[i] == 0xFE) {
            pushPattern(DSTAR_END_PATTERN, DSTAR_END_PATTERN_BITS);
        } else {
            for (unsigned b = 0; b < 8; ++b)
                pushBit((data[i] >> b) & 1);
        }
    }
    // Bits above 1 are refused without touching the record.
    DStarRxEvents events;
    std::memset(&events, 0xA5, sizeof events);
    check(dstarCodec_rxBit(&codec, 2, &events) == DSTAR_ERR_ARGUMENT);
    check(events.headerValid == 0xA5);
    return 0;
}
