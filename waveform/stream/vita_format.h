// VITA-49 audio packet format: acceptance of received datagrams, payload length from a header
// word, construction of transmitted headers, per-stream continuity and timing statistics.
// Pure functions on caller memory: no clock, no socket, no log, no allocation. Any thread may call
// them; a table or statistics record belongs to one thread at a time (the listener's, the
// output's). Functions that have something to report return the text of one whole line for the
// caller to print.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Layout of an audio packet (1052 bytes = 263 big-endian 32-bit words) ----
#define VITA_HEADER_BYTES 28         // words 0-6: header, stream id, class id (2), timestamps (3)
#define VITA_AUDIO_PACKET_BYTES 1052 // header plus 128 sample pairs
#define VITA_AUDIO_PACKET_WORDS 263  // the size field of an audio packet
#define VITA_AUDIO_SAMPLES 128       // sample pairs per received packet
#define VITA_SAMPLE_BYTES 8          // one pair: left and right float
#define VITA_OUTPUT_MAX_SAMPLES 256  // pairs that fit one transmitted packet
#define VITA_CLASS_OUI_WORD 0x00001C2Du
#define VITA_CLASS_CODE_WORD 0x534C03E3u        // information class 0x534C, packet class 0x03E3
#define VITA_EXPECTED_INTERVAL_PS 5333333333ull // 128 pairs at 24000 pairs per second
#define VITA_PS_PER_SECOND 1000000000000ull

// Line buffers handed to the step functions below.
#define VITA_LINE_SIZE 192

uint32_t vita_readBe32(const uint8_t *bytes);
void vita_writeBe32(uint8_t *bytes, uint32_t value);
// Rewrites `count` 32-bit words in place from host order to network order (or back: the same
// operation), whatever the host's byte order.
void vita_swapWordsToNetwork(void *words, size_t count);

// ---- Header word 0 fields ----
uint32_t vita_headerPacketCount(uint32_t header); // bits 19-16
uint32_t vita_headerTsi(uint32_t header);         // bits 23-22
uint32_t vita_headerTsf(uint32_t header);         // bits 21-20
// Payload bytes the header claims: size x 4 less the stream id word (type 1), the header and class
// id words (C) or the header word alone, the trailer (T), the integer (TSI != 0) and fractional
// (TSF != 0) timestamps. 0 when the size field is too small for the words it announces.
int32_t vita_payloadBytes(uint32_t header);

// ---- Acceptance of a received datagram ----
// The first failing test, in the order they are applied; VITA_ACCEPTED when all pass.
enum VitaVerdict {
    VITA_ACCEPTED = 0,
    VITA_DROP_SHORT_OR_OUI = 1, // under 28 bytes, or word 2 is not the OUI word
    VITA_DROP_STREAM = 2,       // stream id is not an input stream (or none registered yet)
    VITA_DROP_LENGTH = 3,       // not exactly 1052 bytes
    VITA_DROP_HEADER = 4,  // header word fields other than audio's (type, C, T, TSI, TSF, size)
    VITA_DROP_CLASS = 5,   // class id other than OUI 0x001C2D, 0x534C, 0x03E3
    VITA_DROP_PAYLOAD = 6, // a payload word is an infinity or a NaN
};

// Tells whether a stream id is one of the input streams.
typedef bool (*VitaStreamMatch)(uint32_t streamId, const void *context);

// The two input streams learned at registration; nothing matches while valid is false.
struct VitaInputStreams {
    uint32_t rxStreamIn;
    uint32_t txStreamIn;
    bool valid;
};
// A VitaStreamMatch over a VitaInputStreams (context).
bool vita_matchInputStreams(uint32_t streamId, const void *context);

// Applies the acceptance tests to one datagram. A null datagram counts as 0 bytes.
VitaVerdict vita_acceptDatagram(const uint8_t *data, size_t length, VitaStreamMatch match,
                                const void *context);

// ---- Construction of a transmitted audio packet ----
// Writes the 28 header bytes for `pairs` sample pairs (1..256) with the packet count (low 4 bits
// used), the stream id and the system time (microseconds of 10^6 or more carry into the seconds).
// false (nothing written) for 0 or more than 256 pairs.
bool vita_buildHeader(uint8_t *header, uint32_t pairs, uint32_t packetCount, uint32_t streamId,
                      uint32_t utcSeconds, uint32_t microseconds);

// ---- Output packet counters: one 4-bit count per stream id ----
#define VITA_COUNTER_ENTRIES 64
struct OutputPacketCounter {
    uint32_t streamId;
    uint8_t nextCount; // 0..15
    bool used;
};
struct OutputPacketCounters {
    OutputPacketCounter entries[VITA_COUNTER_ENTRIES];
};
void outputCounters_clear(OutputPacketCounters *counters);
// The stream's count for its next packet, advancing it modulo 16. A new stream takes the first
// unused entry, or entry (id mod 64) when all are used, and starts at 0.
uint32_t outputCounters_next(OutputPacketCounters *counters, uint32_t streamId);

// ---- Continuity of received packet counts ----
#define STREAM_CONTINUITY_ENTRIES 64
struct StreamContinuityEntry {
    uint32_t streamId;
    uint8_t lastCount;     // 0..15
    uint8_t expectedCount; // 0..15
    bool used;
};
struct StreamContinuityTable {
    StreamContinuityEntry entries[STREAM_CONTINUITY_ENTRIES];
};

enum ContinuityResult {
    CONTINUITY_FIRST = 0,       // first packet of the stream (or it took over a reused entry)
    CONTINUITY_IN_SEQUENCE = 1, // the expected count
    CONTINUITY_GAP = 2,         // packets missing before this one
    CONTINUITY_DUPLICATE = 3,   // the same count as the last packet; the entry is not updated
};

struct ContinuityOutcome {
    ContinuityResult result;
    uint32_t expected;         // the count that was expected (gap, duplicate)
    uint32_t missing;          // (received - expected) mod 16 for a gap, else 0
    char line[VITA_LINE_SIZE]; // the diagnostic line to print; empty for an in-sequence packet
};

void streamContinuity_clear(StreamContinuityTable *table);
// Follows one received packet count (low 4 bits used) of a stream. `timestamp` is the 64-bit
// fractional timestamp printed in the line.
void streamContinuity_step(StreamContinuityTable *table, uint32_t streamId, uint32_t count,
                           uint64_t timestamp, ContinuityOutcome *out);

// ---- Timing statistics of received timestamps ----
#define VITA_TIMING_SLOTS 8
#define VITA_TIMING_REPORT_INTERVALS 188 // about one second of packets
#define VITA_TIMING_TOLERANCE_PS 1000000ull
struct VitaTimingSlot {
    bool used;
    uint32_t streamId;
    uint32_t lastInteger;     // integer timestamp of the last packet (s)
    uint64_t lastFractional;  // fractional timestamp of the last packet (ps)
    uint32_t intervals;       // intervals since the last report
    uint32_t discontinuities; // valid intervals more than 1 us off the expected one
    uint32_t invalid;         // intervals of 0 ps or less
    uint64_t totalPs;         // sum of valid intervals (saturates)
    uint64_t minPs;           // smallest valid interval, 0 while unset
    uint64_t maxPs;           // largest valid interval
};
struct VitaTimingStats {
    VitaTimingSlot slots[VITA_TIMING_SLOTS];
};

void vitaTiming_clear(VitaTimingStats *stats);
// Signed difference in ps between two timestamps (integer seconds, fractional ps). Fractional
// values of 10^12 or more are carried into the seconds first; a difference beyond the 64-bit range
// saturates to INT64_MAX or INT64_MIN with the right sign.
int64_t vitaTiming_intervalPs(uint32_t lastInteger, uint64_t lastFractional, uint32_t integer,
                              uint64_t fractional);
// Measures one received packet (header word 0, packet count, timestamps). Only packets with TSI 1
// and TSF 2 are measured, and only while a slot is free for an unknown stream. Writes the line to
// print into `line` (empty when none): the first packet of a slot, and the report every 188
// intervals, after which the slot's statistics restart.
void vitaTiming_step(VitaTimingStats *stats, uint32_t streamId, uint32_t header, uint32_t integer,
                     uint64_t fractional, char *line, size_t size);
