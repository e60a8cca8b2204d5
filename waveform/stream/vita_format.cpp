// VITA-49 audio packet format: acceptance, payload length, transmitted headers, output counters.
#include "waveform/stream/vita_format.h"

#include <cstring>

namespace {

// One field of header word 0 and the value an audio packet carries in it.
struct HeaderField {
    unsigned shift;
    uint32_t mask; // after shifting
    uint32_t audioValue;
};

// Type 1 (signal data with stream id), class id present, no trailer, reserved bits zero, TSI 1
// (UTC), TSF 2 (real-time picoseconds), 263 words. The packet count (bits 19-16) is free.
const HeaderField kAudioHeaderFields[] = {
    {28, 0xF, 1},                         // packet type
    {27, 0x1, 1},                         // C: class id present
    {26, 0x1, 0},                         // T: trailer present
    {24, 0x3, 0},                         // reserved
    {22, 0x3, 1},                         // TSI
    {20, 0x3, 2},                         // TSF
    {0, 0xFFFF, VITA_AUDIO_PACKET_WORDS}, // packet size in words
};

// The bits word 0 of a transmitted packet carries besides count and size: the audio fields above.
const uint32_t kTransmitHeaderBits = 0x18600000u;

const uint32_t kFloatExponentMask = 0x7F800000u; // all ones: infinity or NaN

// Shifts before masking, so the mask is the field's width and not its position: 0x18640107 with
// shift 16 and mask 0xF gives 4.
uint32_t field(uint32_t header, unsigned shift, uint32_t mask) {
    return (header >> shift) & mask;
}

// Walks kAudioHeaderFields and stops at the first field that differs. Bits 19-16 have no row
// there, so the packet count never causes a rejection.
bool audioHeader(uint32_t header) {
    for (const HeaderField &f : kAudioHeaderFields)
        if (field(header, f.shift, f.mask) != f.audioValue)
            return false;
    return true;
}

// Reads each word big-endian before masking, so the exponent bits line up on a host of either byte
// order. The caller must guarantee words x 4 readable bytes.
bool finitePayload(const uint8_t *payload, size_t words) {
    for (size_t i = 0; i < words; i++)
        if ((vita_readBe32(payload + i * 4) & kFloatExponentMask) == kFloatExponentMask)
            return false;
    return true;
}

} // namespace

// Assembles the value byte by byte, so the pointer needs no alignment. Each byte is widened to
// unsigned first, because shifting a promoted int left by 24 could reach its sign bit.
uint32_t vita_readBe32(const uint8_t *bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void vita_writeBe32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

void vita_swapWordsToNetwork(void *words, size_t count) {
    auto *bytes = static_cast<uint8_t *>(words);
    for (size_t i = 0; i < count; i++) {
        uint32_t value;
        // memcpy reads the word in host order without an alignment or aliasing requirement. The
        // value is copied out before the same four bytes are overwritten.
        memcpy(&value, bytes + i * 4, 4);
        vita_writeBe32(bytes + i * 4, value);
    }
}

uint32_t vita_headerPacketCount(uint32_t header) {
    return field(header, 16, 0xF);
}
uint32_t vita_headerTsi(uint32_t header) {
    return field(header, 22, 0x3);
}
uint32_t vita_headerTsf(uint32_t header) {
    return field(header, 20, 0x3);
}

int32_t vita_payloadBytes(uint32_t header) {
    // Traced for an audio packet: 263 x 4 = 1052, less 4 for the stream id, 12 for header and
    // class id, 4 for TSI and 8 for TSF leaves 1024, which is 128 pairs of 8 bytes. The arithmetic
    // is signed so that a size field that is too small goes negative and is clamped at the end
    // instead of wrapping.
    int32_t bytes = static_cast<int32_t>(field(header, 0, 0xFFFF)) * 4;
    if (field(header, 28, 0xF) == 1)
        bytes -= 4;                           // stream id
    bytes -= field(header, 27, 0x1) ? 12 : 4; // header word, and the two class id words
    if (field(header, 26, 0x1))
        bytes -= 4; // trailer
    if (vita_headerTsi(header) != 0)
        bytes -= 4;
    if (vita_headerTsf(header) != 0)
        bytes -= 8;
    return bytes > 0 ? bytes : 0;
}

bool vita_matchInputStreams(uint32_t streamId, const void *context) {
    const auto *streams = static_cast<const VitaInputStreams *>(context);
    return streams && streams->valid &&
           (streamId == streams->rxStreamIn || streamId == streams->txStreamIn);
}

VitaVerdict vita_acceptDatagram(const uint8_t *data, size_t length, VitaStreamMatch match,
                                const void *context) {
    // Length 0 sends a null pointer into the first drop below, before any byte is read.
    if (!data)
        length = 0;
    // The length test must come first: it guarantees the 28 bytes from which words 0 to 3 are read
    // here and in the later tests.
    if (length < VITA_HEADER_BYTES || vita_readBe32(data + 8) != VITA_CLASS_OUI_WORD)
        return VITA_DROP_SHORT_OR_OUI;
    // Runs before the exact length test, so a datagram of another stream is reported as
    // VITA_DROP_STREAM whatever its size. A null match function accepts no stream.
    if (!match || !match(vita_readBe32(data + 4), context))
        return VITA_DROP_STREAM;
    if (length != VITA_AUDIO_PACKET_BYTES)
        return VITA_DROP_LENGTH;
    if (!audioHeader(vita_readBe32(data)))
        return VITA_DROP_HEADER;
    if (vita_readBe32(data + 8) != VITA_CLASS_OUI_WORD ||
        vita_readBe32(data + 12) != VITA_CLASS_CODE_WORD)
        return VITA_DROP_CLASS;
    // Depends on the exact length test above: 128 pairs are 256 words, which end exactly at byte
    // 1052.
    if (!finitePayload(data + VITA_HEADER_BYTES, VITA_AUDIO_SAMPLES * 2))
        return VITA_DROP_PAYLOAD;
    return VITA_ACCEPTED;
}

bool vita_buildHeader(uint8_t *header, uint32_t pairs, uint32_t packetCount, uint32_t streamId,
                      uint32_t utcSeconds, uint32_t microseconds) {
    if (!header || pairs == 0 || pairs > VITA_OUTPUT_MAX_SAMPLES)
        return false;
    // The carry has to be taken before the remainder overwrites microseconds. With 1500000 the
    // seconds grow by 1 and 500000 microseconds remain.
    utcSeconds += microseconds / 1000000u;
    microseconds %= 1000000u;
    // Widened before multiplying, since up to 999999 x 10^6 does not fit 32 bits. The result is
    // sent as two words, high half first.
    const uint64_t picoseconds = static_cast<uint64_t>(microseconds) * 1000000u;
    const uint32_t words[7] = {
        (pairs * 2 + 7) | ((packetCount & 0xF) << 16) | kTransmitHeaderBits,
        streamId,
        VITA_CLASS_OUI_WORD,
        VITA_CLASS_CODE_WORD,
        utcSeconds,
        static_cast<uint32_t>(picoseconds >> 32),
        static_cast<uint32_t>(picoseconds),
    };
    for (size_t i = 0; i < 7; i++)
        vita_writeBe32(header + i * 4, words[i]);
    return true;
}

void outputCounters_clear(OutputPacketCounters *counters) {
    if (counters)
        *counters = OutputPacketCounters{};
}

uint32_t outputCounters_next(OutputPacketCounters *counters, uint32_t streamId) {
    if (!counters)
        return 0;
    // Remembers the first unused entry while the scan goes on, because the stream may still be
    // found in a later one.
    OutputPacketCounter *free = nullptr;
    for (OutputPacketCounter &e : counters->entries) {
        if (e.used && e.streamId == streamId) {
            uint32_t count = e.nextCount;
            e.nextCount = static_cast<uint8_t>((count + 1) & 0xF);
            return count;
        }
        if (!e.used && !free)
            free = &e;
    }
    // With a full table the entry's former stream loses its count and starts again at 0 when it
    // next sends. Stream id 65, for example, takes over entry 1.
    if (!free)
        free = &counters->entries[streamId % VITA_COUNTER_ENTRIES];
    *free = OutputPacketCounter{streamId, 1, true};
    return 0;
}
