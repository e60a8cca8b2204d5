// Fuzz target for the VITA-49 receive rules. The input is used twice:
// - as a datagram for vita_acceptDatagram, with the first byte choosing whether its own stream id
//   is registered (so the later tests are reached); an accepted datagram must be exactly one audio
//   packet whose header claims 1024 payload bytes and a rebuilt header for it must match;
// - as 16-byte records (stream, count, integer, fractional) for the continuity table and the
//   timing statistics, whose invariants are checked after every step.
// A broken invariant traps, so the fuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/stream/vita_format.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkAcceptance(const uint8_t *data, size_t size) {
    const bool registerOwn = size > 0 && (data[0] & 1);
    VitaInputStreams streams = {0x84000001, 0x84000002, size > 0 && (data[0] & 2) == 0};
    if (registerOwn && size >= 8) {
        streams.rxStreamIn = vita_readBe32(data + 4);
        streams.valid = true;
    }
    VitaVerdict verdict = vita_acceptDatagram(data, size, vita_matchInputStreams, &streams);
    require(verdict >= VITA_ACCEPTED && verdict <= VITA_DROP_PAYLOAD);
    if (verdict != VITA_ACCEPTED)
        return;
    require(size == VITA_AUDIO_PACKET_BYTES);
    const uint32_t header = vita_readBe32(data);
    require(vita_payloadBytes(header) == VITA_AUDIO_SAMPLES * VITA_SAMPLE_BYTES);
    require(vita_headerTsi(header) == 1 && vita_headerTsf(header) == 2);
    uint8_t rebuilt[VITA_HEADER_BYTES];
    require(vita_buildHeader(rebuilt, VITA_AUDIO_SAMPLES, vita_headerPacketCount(header),
                             vita_readBe32(data + 4), 0, 0));
    require(memcmp(rebuilt, data, 16) == 0); // header word, stream id and class id agree
}

void checkStatistics(const uint8_t *data, size_t size) {
    StreamContinuityTable continuity;
    streamContinuity_clear(&continuity);
    VitaTimingStats timing;
    vitaTiming_clear(&timing);
    for (size_t at = 0; at + 16 <= size; at += 16) {
        const uint8_t *r = data + at;
        // Few distinct ids most of the time (so entries are followed), any id sometimes.
        uint32_t stream = vita_readBe32(r);
        if (!(r[0] & 0x80))
            stream %= 80; // more than 64 entries and 8 slots: reuse paths
        const uint32_t count = r[4];
        const uint32_t header =
            (r[5] & 1) ? 0x18600107u | ((count & 0xF) << 16) : vita_readBe32(r + 4);
        const uint32_t integer = (r[5] & 2) ? vita_readBe32(r + 6) : 1000u + r[6];
        uint64_t fractional =
            (static_cast<uint64_t>(vita_readBe32(r + 10)) << 16) | r[14] << 8 | r[15];
        if (r[5] & 4)
            fractional *= 1000003u; // values of 10^12 and beyond

        ContinuityOutcome out;
        streamContinuity_step(&continuity, stream, count, fractional, &out);
        require(out.result >= CONTINUITY_FIRST && out.result <= CONTINUITY_DUPLICATE);
        require(out.missing < 16);
        require((out.line[0] == '\0') == (out.result == CONTINUITY_IN_SEQUENCE));
        require(memchr(out.line, '\0', sizeof out.line) != nullptr);

        char line[VITA_LINE_SIZE];
        vitaTiming_step(&timing, stream, header, integer, fractional, line, sizeof line);
        require(memchr(line, '\0', sizeof line) != nullptr);
        for (const VitaTimingSlot &slot : timing.slots) {
            require(slot.intervals < VITA_TIMING_REPORT_INTERVALS);
            require(slot.invalid <= slot.intervals && slot.discontinuities <= slot.intervals);
            require(slot.minPs <= slot.maxPs);
            require(slot.totalPs >= slot.maxPs);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    checkAcceptance(data, size);
    checkStatistics(data, size);
    return 0;
}
